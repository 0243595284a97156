/*
 * Feeds invented touches into a SessionGestureSurface and compares what it reports with lists of
 * text lines. The fixture's callbacks turn each report into a line in events, and a fake clock
 * drives the hold, pinch and frame timers, so no test waits in real time. Settings reach the
 * surface through build(), which has to be called again after a setting changes. Touches start a
 * gesture, moves and timers settle what kind it is, and lifting or cancelling ends it, after which
 * gesture() reads Suppressed.
 */
#include "app/session_screen/session_gesture_surface.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quvo::app {
namespace {

using namespace std::chrono_literals;
using Gesture = SessionGestureSurface::Gesture;

// %g drops trailing zeros, so 100.0 prints as "100" and 107.9 stays "107.9"; the expected lines
// are written in that form.
std::string pointText(StagePoint p) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g,%g", p.x, p.y);
  return buffer;
}

// Records every report of the surface as one line, with the virtual time of scroll steps.
class GestureSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { build(); }

  // Hands the surface the present settings with a fresh set of callbacks. It does not clear
  // events, so tests that call it in a loop do that themselves. Fingers already down stay tracked,
  // which the stage-change test relies on.
  void build() {
    SessionGestureSurface::Callbacks c;
    // Reads the field at the time of the question, so a test can make the stage outdated in the
    // middle of a gesture without another build().
    c.isCurrent = [this] { return current; };
    c.onTap = [this](StagePoint p) { log("tap " + pointText(p)); };
    c.onSecondaryTap = [this](StagePoint p) { log("secondary " + pointText(p)); };
    c.onDragStart = [this](StagePoint p) { log("dragStart " + pointText(p)); };
    c.onDragUpdate = [this](StagePoint p) { log("dragUpdate " + pointText(p)); };
    c.onDragEnd = [this](StagePoint p) { log("dragEnd " + pointText(p)); };
    c.onTrackpadMove = [this](StagePoint d) { log("cursor " + pointText(d)); };
    c.onTrackpadSettle = [this] { log("settle"); };
    c.onScrollStart = [this](StagePoint p) { log("scrollStart " + pointText(p)); };
    c.onScroll = [this](StagePoint d) {
      // The virtual time in milliseconds is part of the line, so the spacing of scroll steps is
      // checked along with their size.
      log("scroll " + pointText(d) + " @" + std::to_string(timers.now().count()));
    };
    c.onZoom = [this](StagePoint p, double k) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "zoom %s x%.4f", pointText(p).c_str(), k);
      log(buffer);
    };
    c.onPan = [this](StagePoint d) { log("pan " + pointText(d)); };
    c.onRelease = [this] { log("release"); };
    surface.update(settings, c);
  }

  void log(std::string line) { events.push_back(std::move(line)); }
  // These three helpers pass one point for both position arguments, so local and outer positions
  // are the same in these tests.
  void down(int id, StagePoint p) { surface.pointerDown(id, PointerKind::Touch, p, p); }
  void move(int id, StagePoint p) { surface.pointerMove(id, PointerKind::Touch, p, p); }
  void up(int id, StagePoint p) { surface.pointerUp(id, PointerKind::Touch, p, p); }

  // Declared before the surface because members are built in this order and the surface takes the
  // timers in its initializer.
  async::FakeTimers timers;
  SessionGestureSurface surface{timers};
  // Filled by position, so a field added in the middle of Settings would shift the values after
  // it. The last one is the stateKey.
  SessionGestureSurface::Settings settings{true, false, false, true, true, false, {1}};
  bool current = true;
  std::vector<std::string> events;
};

// The limit of 8 px belongs to the drag. A tap is reported where the finger lifts (107.9), while a
// drag starts where it went down (100) and then catches up with an update to 108. In touchpad mode
// the same travel becomes a relative cursor move.
TEST_F(GestureSurfaceTest, TapBelowEightPixelsClicksAndEightDrags) {
  struct Case {
    const char *name;
    double travel;
    bool trackpad;
    std::vector<std::string> expected;
  } cases[] = {
      {"7.9 px taps", 7.9, false, {"tap 107.9,100"}},
      {"8 px drags", 8, false, {"dragStart 100,100", "dragUpdate 108,100", "dragEnd 108,100"}},
      {"8 px moves the touchpad cursor", 8, true, {"cursor 8,0", "settle"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    settings.trackpad = c.trackpad;
    build();
    events.clear();
    down(1, {100, 100});
    move(1, {100 + c.travel, 100});
    up(1, {100 + c.travel, 100});
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(surface.gesture(), Gesture::Suppressed);
  }
}

// The hold begins at exactly 500 ms. Lifting then right-clicks at the lift point. Moving instead
// needs 4 px: at 53 the travel is 3 and nothing happens, at 54 it is 4 and the drag starts from
// the original 50,60.
TEST_F(GestureSurfaceTest, HoldRightClicksOrStartsADragAtTheTouchDownPoint) {
  down(1, {50, 60});
  timers.advance(499ms);
  EXPECT_EQ(surface.gesture(), Gesture::Single);
  timers.advance(1ms);
  EXPECT_EQ(surface.gesture(), Gesture::Hold);
  up(1, {51, 60});
  EXPECT_EQ(events, (std::vector<std::string>{"secondary 51,60"}));

  events.clear();
  down(1, {50, 60});
  timers.advance(500ms);
  move(1, {53, 60});
  EXPECT_TRUE(events.empty());
  move(1, {54, 60});
  EXPECT_EQ(events, (std::vector<std::string>{"dragStart 50,60", "dragUpdate 54,60"}));
}

TEST_F(GestureSurfaceTest, HoldWithoutRightClickDoesNothing) {
  // An Android host: no right-click, no touchpad mode, so no hold timer at all.
  settings.supportsSecondary = false;
  build();
  down(1, {50, 60});
  // 600 ms is past the usual 500 ms hold, yet the lift still counts as a plain tap.
  timers.advance(600ms);
  up(1, {50, 60});
  EXPECT_EQ(events, (std::vector<std::string>{"tap 50,60"}));
}

// The click lands between the points where the fingers went down: (100 + 200) / 2 = 150. The lift
// points would give 152.5. Exactly 350 ms is already too long and reports nothing.
TEST_F(GestureSurfaceTest, TwoFingerTapRightClicksAtTheMidpointWithin350Ms) {
  down(1, {100, 100});
  down(2, {200, 100});
  timers.advance(300ms);
  up(1, {102, 100});
  up(2, {203, 100});
  EXPECT_EQ(events, (std::vector<std::string>{"secondary 150,100"}));

  events.clear();
  down(1, {100, 100});
  down(2, {200, 100});
  timers.advance(350ms);
  up(1, {100, 100});
  up(2, {200, 100});
  EXPECT_TRUE(events.empty());
}

// Moving both fingers up by 10 px gives 40 units, so one pixel is worth four and upward travel
// counts as positive. The step goes out on the next 16 ms frame. With horizontal scroll off, the
// same travel sideways drops the gesture for good, so nothing appears later either.
TEST_F(GestureSurfaceTest, TwoFingersTogetherScrollAndSidewaysNeedsHorizontalScroll) {
  down(1, {100, 300});
  down(2, {200, 300});
  move(1, {100, 290});
  move(2, {200, 290});
  EXPECT_EQ(surface.gesture(), Gesture::Scroll);
  timers.advance(16ms);
  EXPECT_EQ(events, (std::vector<std::string>{"scrollStart 150,300", "scroll 0,40 @16"}));
  up(1, {100, 290});
  up(2, {200, 290});

  settings.horizontalScroll = false;
  build();
  events.clear();
  down(1, {100, 300});
  down(2, {200, 300});
  move(1, {90, 300});
  move(2, {190, 300});
  EXPECT_EQ(surface.gesture(), Gesture::Suppressed);
  timers.advance(100ms);
  EXPECT_TRUE(events.empty());
}

// With a coarse wheel, units are collected until 40 are ready, and one frame sends at most 1200.
// What is left over is kept for later moves and frames, not lost.
TEST_F(GestureSurfaceTest, CoarseScrollWaitsForWholeStepsAndSplitsAFastSwipe) {
  settings.coarseWheel = true;
  build();
  down(1, {100, 2000});
  down(2, {200, 2000});
  // 9.75 px of shared travel is below the 10 px that start a scroll; 10 px start it at 40.
  move(1, {100, 1990});
  move(2, {200, 1990});
  ASSERT_EQ(surface.gesture(), Gesture::Scroll);
  timers.advance(16ms);
  events.clear();
  // 39 units more wait; the fortieth sends a step of 40.
  move(1, {100, 1980.25});
  move(2, {200, 1980.25});
  timers.advance(50ms);
  EXPECT_TRUE(events.empty());
  move(1, {100, 1980});
  move(2, {200, 1980});
  timers.advance(16ms);
  // The clock stands at 16 + 50 + 16 = 82 ms.
  EXPECT_EQ(events, (std::vector<std::string>{"scroll 0,40 @82"}));
  events.clear();
  // A swipe worth 3000 units goes out as 1200, 1200 and 600, 16 ms apart.
  move(1, {100, 1230});
  // Travel from 1980 to 1230 is 750 px, or 3000 units.
  move(2, {200, 1230});
  timers.advance(100ms);
  EXPECT_EQ(events, (std::vector<std::string>{"scroll 0,1200 @98", "scroll 0,1200 @114",
                                              "scroll 0,600 @130"}));
}

// The limit is the larger of the two values. A tenth of 100 is 10, so 12 applies and 11 px is not
// enough; a tenth of 300 is 30, so 29 px is not enough.
TEST_F(GestureSurfaceTest, PinchStartsAtTwelvePixelsOrATenthOfTheSpan) {
  struct Case {
    const char *name;
    double span;
    double spread;
    bool zooms;
  } cases[] = {{"100 px span, 11 px", 100, 11, false},
               {"100 px span, 12 px", 100, 12, true},
               {"300 px span, 29 px", 300, 29, false},
               {"300 px span, 30 px", 300, 30, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    build();
    events.clear();
    down(1, {500, 500});
    down(2, {500 + c.span, 500});
    // Each finger takes half of the spread, which keeps the midpoint still. The limit is reached
    // with the second move.
    move(1, {500 - c.spread / 2, 500});
    move(2, {500 + c.span + c.spread / 2, 500});
    EXPECT_EQ(surface.gesture() == Gesture::Zoom, c.zooms);
    timers.advance(16ms);
    if (c.zooms) {
      char expected[64];
      // The factor is the new span over the old one: 112 / 100 = 1.12, or 330 / 300 = 1.1.
      std::snprintf(expected, sizeof expected, "zoom %g,500 x%.4f", 500 + c.span / 2,
                    (c.span + c.spread) / c.span);
      EXPECT_EQ(events, (std::vector<std::string>{expected}));
    } else {
      EXPECT_TRUE(events.empty());
    }
    // Leaves no finger down for the next case. Anything these lifts report is removed by the
    // clear() at the top of the loop.
    up(1, {500, 500});
    up(2, {500, 500});
  }
}

// A finger that rests could still join a scroll, so the surface waits 40 ms before it decides on a
// pinch. The centre stays at the starting midpoint, 550. Each factor is relative to the last step
// sent: 120 / 100, then 140 / 120, then 150 / 140.
TEST_F(GestureSurfaceTest, PinchAboutOneSteadyFingerAfterFortyMs) {
  down(1, {500, 500});
  down(2, {600, 500});
  move(2, {620, 500});
  EXPECT_EQ(surface.gesture(), Gesture::PairPending);
  timers.advance(40ms);
  EXPECT_EQ(surface.gesture(), Gesture::Zoom);
  timers.advance(16ms);
  EXPECT_EQ(events, (std::vector<std::string>{"zoom 550,500 x1.2000"}));
  // Moves coalesce into one step per frame.
  events.clear();
  move(2, {630, 500});
  move(2, {640, 500});
  timers.advance(16ms);
  EXPECT_EQ(events, (std::vector<std::string>{"zoom 550,500 x1.1667"}));
  // Lifting a finger applies a last step and ends the gesture.
  events.clear();
  up(2, {650, 500});
  EXPECT_EQ(events, (std::vector<std::string>{"zoom 550,500 x1.0714"}));
  EXPECT_EQ(surface.gesture(), Gesture::Suppressed);
}

// A drag broken off by a second finger reports "release" in place of "dragEnd". The third finger
// then ends the pair without a second release, and the three lifts stay silent.
TEST_F(GestureSurfaceTest, SecondFingerDuringADragReleasesAndAThirdEndsAll) {
  down(1, {100, 100});
  move(1, {120, 100});
  EXPECT_EQ(surface.gesture(), Gesture::Drag);
  events.clear();
  down(2, {300, 100});
  EXPECT_EQ(events, (std::vector<std::string>{"release"}));
  EXPECT_EQ(surface.gesture(), Gesture::PairPending);
  down(3, {400, 100});
  EXPECT_EQ(surface.gesture(), Gesture::Suppressed);
  up(1, {120, 100});
  up(2, {300, 100});
  up(3, {400, 100});
  EXPECT_EQ(events, (std::vector<std::string>{"release"}));
}

// Two ways to lose the stage. A changed stateKey ends the drag inside build(), without any touch
// event, while isCurrent turning false is noticed at the next move. The finger remains a contact
// until it lifts.
TEST_F(GestureSurfaceTest, AStageChangeMidDragEndsItAndReleasesThePress) {
  struct Case {
    const char *name;
    bool byRebuild;
  } cases[] = {{"the stage is no longer current", false}, {"rebuilt with a new state", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves current false, so each case starts by putting back the flag and the
    // key.
    current = true;
    settings.stateKey = {1};
    build();
    events.clear();
    down(1, {100, 100});
    move(1, {120, 100});
    events.clear();
    if (c.byRebuild) {
      settings.stateKey = {2};
      build();
    } else {
      current = false;
      move(1, {130, 100});
    }
    EXPECT_EQ(events, (std::vector<std::string>{"release"}));
    EXPECT_EQ(surface.gesture(), Gesture::Suppressed);
    up(1, {130, 100});
    EXPECT_EQ(surface.contacts(), 0u);
  }
}

// Pan reports the distance since the previous move: 10,0 and then 5,2. Lifting adds no line. A
// mouse press is not counted as a contact at all.
TEST_F(GestureSurfaceTest, PanModeMovesTheViewAndMouseIsNotTracked) {
  settings.panMode = true;
  build();
  down(1, {100, 100});
  move(1, {110, 100});
  move(1, {115, 102});
  up(1, {115, 102});
  EXPECT_EQ(events, (std::vector<std::string>{"pan 10,0", "pan 5,2"}));
  events.clear();
  surface.pointerDown(7, PointerKind::Mouse, {1, 1}, {1, 1});
  EXPECT_EQ(surface.contacts(), 0u);
}

// A cancel brings no position, so the drag ends with "release" instead of a "dragEnd" at some
// point.
TEST_F(GestureSurfaceTest, CancelEndsTheGesture) {
  down(1, {100, 100});
  move(1, {120, 100});
  events.clear();
  surface.pointerCancel(1, PointerKind::Touch);
  EXPECT_EQ(events, (std::vector<std::string>{"release"}));
  EXPECT_EQ(surface.contacts(), 0u);
}

}  // namespace
}  // namespace quvo::app
