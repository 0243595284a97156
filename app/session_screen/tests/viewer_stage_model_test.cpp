/*
 * Drives the viewer's stage model with pointer, wheel, touch, key and focus calls over a scripted
 * session and compares the messages that come out as short text lines. The fixture builds the
 * surrounding view state, and stage() reaches the model through it. A test sets values on the fake
 * session, calls notify() where the model has to react to the change, then reads what was sent
 * through sent(), which also empties the record. Time moves by timers.advance(), so throttling can
 * be checked to the millisecond. Later steps of a test often build on the zoom, held keys or
 * display that earlier steps left behind.
 */
#include "app/session_screen/viewer_stage_model.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenSession;

// Linux input event codes, which name a key by its position and not by what the layout prints on
// it. The widget tests use the same codes plus 8, the offset of X hardware keycodes.
constexpr int kEnter = 28, kEscape = 1, kHome = 102, kKeyA = 30, kKeypad1 = 79, kCapsLock = 58;

// One line per sent message, short enough to compare in a table.
std::string line(const nlohmann::json &m) {
  // value() with a default keeps a message without a type from throwing; it then falls through to
  // the full dump at the end.
  const std::string type = m.value("type", "");
  if (type == "input.release" || type == "annotation") {
    if (type == "annotation") {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "annotation %g,%g", m["x"].get<double>(),
                    m["y"].get<double>());
      return buffer;
    }
    return type;
  }
  // Input messages are told apart by their action. The phase becomes the first word of a pointer
  // line, so a press in the middle reads "down 0.5,0.5 b0".
  const std::string action = m.value("action", "");
  char buffer[128];
  if (action == "pointer") {
    std::snprintf(buffer, sizeof buffer, "%s %g,%g b%d", m["phase"].get<std::string>().c_str(),
                  m["x"].get<double>(), m["y"].get<double>(), m["button"].get<int>());
    return buffer;
  }
  if (action == "scroll") {
    // std::to_string writes six decimals, which is why the expected lines say "scroll 1200.000000"
    // while positions, printed with %g, stay short.
    std::string text = "scroll " + std::to_string(m["delta"].get<double>());
    if (m.contains("deltaX")) {
      text += " x" + std::to_string(m["deltaX"].get<double>());
    }
    // A scroll carries a position in some messages and not in others, and the line shows which, so
    // a test can tell the two forms apart.
    if (m.contains("x")) {
      std::snprintf(buffer, sizeof buffer, " at %g,%g", m["x"].get<double>(),
                    m["y"].get<double>());
      text += buffer;
    }
    return text;
  }
  if (action == "key") {
    return "key " + m["key"].get<std::string>() + (m["down"].get<bool>() ? " down" : " up");
  }
  // A message of another kind is printed whole, so an unexpected one shows its content in the
  // failed comparison.
  return m.dump();
}

class ViewerStageTest : public ::testing::Test {
 protected:
  // Starts each test as a connected viewer with full control of a Windows peer, a 16:9 picture and
  // two displays, the first one shown. Tests switch single values off from there.
  void SetUp() override {
    session.hostingValue = false;
    session.statusValue = "Connected";
    session.hasPictureValue = true;
    session.readyValue = true;
    session.connectedValue = true;
    session.controlValue = true;
    session.canSendInputValue = true;
    session.canSendTextValue = true;
    session.peerPlatformValue = "windows";
    session.pictureWidthValue = 1600;
    session.pictureHeightValue = 900;
    session.selectedDisplayValue = 0;
    session.displayRevisionValue = 1;
    session.displayNamesValue = {"1", "2"};
    make();
  }

  // Builds the view state afresh and brings the stage to a known size and orientation.
  void make() {
    SessionViewFields fields;
    // Records each touchpad mode choice the model hands out for keeping, so a test can compare the
    // list.
    fields.onTouchpadMode = [this](bool on) -> quvo::async::Task<void> {
      storedTouchpad.push_back(on);
      co_return;
    };
    SessionViewState::Outside outside;
    outside.timers = &timers;
    outside.canControl = [] { return true; };
    outside.portalCapture = [] { return false; };
    // The old state is destroyed before its successor is built. Assigning directly would construct
    // the new one first, leaving two states on the same session for a moment.
    state.reset();
    state = std::make_unique<SessionViewState>(session, fields, outside);
    stage().setWindowSize({1280, 800});
    // A 16:9 picture exactly filling an 800 x 450 stage: fractions are x / 800, y / 450.
    stage().fittedScreen({800, 450});
    stage().followOrientation();
    // Drops whatever was sent during the set-up, so a test's first sent() starts from nothing.
    session.sent.clear();
  }

  ViewerStageModel &stage() { return state->stage(); }
  // Returns the messages since the previous call and empties the record. A bare call is therefore
  // used to throw away the traffic of a test's preparation.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto &m : session.sent) {
      out.push_back(line(m));
    }
    session.sent.clear();
    return out;
  }
  using Lines = std::vector<std::string>;

  // Members are destroyed in reverse order, so state goes first, while the timers, the session and
  // the list its callback writes to still exist. Keep it last.
  async::FakeTimers timers;
  FakeScreenSession session;
  std::vector<bool> storedTouchpad;
  std::unique_ptr<SessionViewState> state;
};

// The 25 ms run from the last move that was sent, not from the last one seen: sent at 1000,
// dropped at 1024, sent at 1025. If the dropped move restarted the wait, the third would be 1 ms
// late and dropped too.
TEST_F(ViewerStageTest, PointerMovesAreThrottledToOnePer25Ms) {
  timers.advance(1000ms);
  stage().mouseHover({400, 225});  // the very first move goes out
  timers.advance(24ms);
  stage().mouseHover({200, 225});  // 24 ms after: dropped
  timers.advance(1ms);
  stage().mouseHover({0, 0});  // 25 ms after: goes out
  EXPECT_EQ(sent(), (Lines{"move 0.5,0.5 b0", "move 0,0 b0"}));
}

// The primary button wins over the secondary one when both are down. mouseUp() gets no button
// mask, so the up has to repeat the button that the down settled on.
TEST_F(ViewerStageTest, ButtonCombinationsChooseTheButtonAndTheUpCarriesIt) {
  struct Case {
    const char *name;
    unsigned buttons;
    int button;
  } cases[] = {{"primary", ViewerStageModel::kPrimary, 0},
               {"primary and secondary", ViewerStageModel::kPrimary | ViewerStageModel::kSecondary, 0},
               {"secondary alone", ViewerStageModel::kSecondary, 1},
               {"middle alone", ViewerStageModel::kMiddle, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    stage().mouseDown(1, {400, 225}, c.buttons);
    // A further button of the same pointer is part of the same press.
    stage().mouseDown(1, {400, 225}, ViewerStageModel::kMiddle);
    stage().mouseUp(1, {400, 225});
    const std::string b = "b" + std::to_string(c.button);
    EXPECT_EQ(sent(), (Lines{"down 0.5,0.5 " + b, "up 0.5,0.5 " + b}));
  }
}

// Positions beyond the stage are clamped while a press is held: 900 / 800 = 1.125 becomes 1, and
// the up at 950,500 becomes 1,1. The move reports b0 although the right button is held; the down
// and the up carry b1.
TEST_F(ViewerStageTest, ADragOutOfThePicturePinsToItsEdge) {
  stage().mouseDown(1, {400, 225}, ViewerStageModel::kSecondary);
  // 30 ms is past the 25 ms throttle, so the move below is not dropped for coming too soon.
  timers.advance(30ms);
  stage().mouseMove(1, {900, 225}, {500, 0});
  timers.advance(30ms);
  stage().mouseUp(1, {950, 500});
  // Hovering out of the picture sends nothing.
  timers.advance(30ms);
  stage().mouseHover({900, 100});
  // A press outside is ignored altogether.
  stage().mouseDown(2, {810, 100}, ViewerStageModel::kPrimary);
  // The press never began, so its up has nothing to end and sends nothing either.
  stage().mouseUp(2, {810, 100});
  EXPECT_EQ(sent(), (Lines{"down 0.5,0.5 b1", "move 1,0.5 b0", "up 1,1 b1"}));
}

// The limit is inclusive: 18 px of travel still counts as a click and asks the peer for its focus,
// 18.5 px is a drag. A right click does not ask even when the pointer stays still.
TEST_F(ViewerStageTest, ALeftClickWithin18PixelsStartsTheFocusProbe) {
  stage().setWindowSize({600, 900});  // the phone layout
  stage().fittedScreen({800, 450});
  session.peerEditableFocusValue = true;
  struct Case {
    const char *name;
    unsigned buttons;
    double travel;
    int probes;
  } cases[] = {{"18 px", ViewerStageModel::kPrimary, 18, 1},
               {"18.5 px", ViewerStageModel::kPrimary, 18.5, 0},
               {"right click", ViewerStageModel::kSecondary, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the shared fake, so it is cleared before each row.
    session.focusRequests = 0;
    stage().mouseDown(1, {100, 100}, c.buttons);
    stage().mouseMove(1, {100 + c.travel, 100}, {c.travel, 0});
    stage().mouseUp(1, {100 + c.travel, 100});
    EXPECT_EQ(session.focusRequests, c.probes);
  }
}

// A click sends a probe; an "editable" answer opens the composer and its bounds become the focus
// rectangle. The first half answers at once, the second holds the answer back to let other input
// come in between.
TEST_F(ViewerStageTest, FocusProbeOpensTheComposerAtTheFieldAndALaterTouchVoidsIt) {
  stage().setWindowSize({600, 900});
  stage().fittedScreen({800, 450});
  session.peerEditableFocusValue = true;
  session.focusAnswer = nlohmann::json{
      {"kind", "editable"}, {"bounds", {{"x", 0.1}, {"y", 0.2}, {"width", 0.3}, {"height", 0.1}}}};
  stage().mouseDown(1, {100, 100}, ViewerStageModel::kPrimary);
  stage().mouseUp(1, {100, 100});
  EXPECT_TRUE(state->composerOpen());
  EXPECT_EQ(stage().composerRequest(), 1);
  ASSERT_TRUE(stage().focusRect().has_value());
  // The right edge is x plus width, 0.1 + 0.3 = 0.4, in fractions of the picture.
  EXPECT_NEAR(stage().focusRect()->right(), 0.4, 1e-9);

  // An answer that comes back after another press is dropped.
  state->setKeyboardOpen(false, false);
  // With the gate set the probe stays unanswered until complete() is called below.
  session.focusGate.emplace();
  stage().mouseDown(1, {100, 100}, ViewerStageModel::kPrimary);
  stage().mouseUp(1, {100, 100});
  // A wheel turn is enough to void the pending probe; it need not be another button press.
  stage().wheel({100, 100}, {0, 40});
  // This answer also says "editable", so the composer stays closed because of the wheel turn and
  // not because of what the peer replied.
  session.focusGate->complete(nlohmann::json{{"kind", "editable"}});
  EXPECT_FALSE(state->composerOpen());
}

// Each axis is limited to 1200 either way and on its own: {-3000, 80} gives -1200 sideways and
// leaves the 80 alone. Sideways motion is dropped whole when the peer has no horizontal scroll.
TEST_F(ViewerStageTest, WheelShaping) {
  struct Case {
    const char *name;
    bool horizontal;
    bool target;
    StagePoint delta;
    Lines expected;
  } cases[] = {
      {"5000 goes out as 1200", false, true, {0, 5000}, {"scroll 1200.000000 at 0.5,0.5"}},
      {"sideways without horizontal scroll", false, true, {300, 0}, {}},
      {"sideways with horizontal scroll", true, true, {-3000, 80},
       {"scroll 80.000000 x-1200.000000 at 0.5,0.5"}},
      {"no scroll target: a forced move first", false, false, {0, -40},
       {"move 0.5,0.5 b0", "scroll -40.000000"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    session.peerHorizontalScrollValue = c.horizontal;
    // A peer with scroll targets gets the position inside the scroll message. Without them the
    // message has no position, so a move has to put the pointer in place first.
    session.peerScrollTargetValue = c.target;
    stage().wheel({400, 225}, c.delta);
    EXPECT_EQ(sent(), c.expected);
  }
  // Without a scroll target every wheel event is preceded by a forced move, even 1 ms apart.
  session.peerScrollTargetValue = false;
  stage().wheel({400, 225}, {0, 40});
  // 1 ms is well inside the 25 ms move throttle, so the second move below shows that forced moves
  // bypass it.
  timers.advance(1ms);
  stage().wheel({400, 225}, {0, 40});
  EXPECT_EQ(sent(), (Lines{"move 0.5,0.5 b0", "scroll 40.000000", "move 0.5,0.5 b0",
                           "scroll 40.000000"}));
  // Pan mode and positions outside the picture take no wheel.
  stage().wheel({900, 225}, {0, 40});
  stage().setPanMode(true);
  stage().wheel({400, 225}, {0, 40});
  // One check covers both turns above, the one outside the picture and the one in pan mode.
  EXPECT_TRUE(sent().empty());
}

// A touchpad gesture starts undecided and becomes either a scroll or a pinch, depending on which
// limit it passes first. The fingers' pixels count four wheel units each, with the sign turned
// round.
TEST_F(ViewerStageTest, LocalTouchpadPansPinchesAndScrollsInWholeSteps) {
  session.peerScrollTargetValue = true;
  // A pan of 5 px sends nothing; a scroll axis then locks and the gesture never zooms.
  stage().panZoomStart({400, 225});
  stage().panZoomUpdate({400, 225}, {0, 5}, 1);
  EXPECT_TRUE(sent().empty());
  // The 5 px held back before are not lost: 5 + 1 = 6 px, times 4, gives the 24 units sent here in
  // one message.
  stage().panZoomUpdate({400, 225}, {0, 1}, 1);
  EXPECT_EQ(sent(), (Lines{"scroll -24.000000 at 0.5,0.5"}));
  // A scale of 1.5 is far past the pinch limit, but the gesture is already locked to scrolling, so
  // the zoom stays at 1.
  stage().panZoomUpdate({400, 225}, {0, 0}, 1.5);
  EXPECT_EQ(stage().zoom(), 1);
  stage().panZoomEnd();

  // 1.034 is no pinch; 1.035 is.
  stage().panZoomStart({400, 225});
  stage().panZoomUpdate({400, 225}, {0, 0}, 1.034);
  EXPECT_EQ(stage().zoom(), 1);
  stage().panZoomUpdate({400, 225}, {0, 0}, 1.035);
  // Once the pinch is recognised the whole scale is applied, including the part below the limit.
  EXPECT_NEAR(stage().zoom(), 1.035, 1e-9);
  stage().panZoomEnd();

  // On a coarse host 39 units wait and the fortieth sends 40.
  session.peerPlatformValue = "linux";
  session.peerScrollTargetValue = false;
  stage().panZoomStart({400, 225});
  // 9.75 px times 4 is 39 units, one short of a 40-unit step, so they are kept. The next 0.25 px
  // adds the missing one.
  stage().panZoomUpdate({400, 225}, {0, -9.75}, 1);
  EXPECT_TRUE(sent().empty());
  stage().panZoomUpdate({400, 225}, {0, -0.25}, 1);
  EXPECT_EQ(sent(), (Lines{"move 0.5,0.5 b0", "scroll 40.000000"}));
}

// key() returns whether the stage took the key, and a key that is not taken sends nothing. Whether
// it is taken depends on the peer as well: Enter goes to Windows but is left alone for Android.
TEST_F(ViewerStageTest, PhysicalKeysByPosition) {
  struct Case {
    const char *name;
    const char *platform;
    int code;
    bool handled;
  } cases[] = {{"Enter to Windows", "windows", kEnter, true},
               {"Enter to Android", "android", kEnter, false},
               {"Escape to Android", "android", kEscape, true},
               {"Home to Android", "android", kHome, true},
               {"a keypad key has no name", "windows", kKeypad1, false},
               {"Caps Lock has no name", "windows", kCapsLock, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    session.peerPlatformValue = c.platform;
    EXPECT_EQ(stage().key(c.code, KeyAction::Down), c.handled);
    EXPECT_EQ(stage().key(c.code, KeyAction::Up), c.handled);
    EXPECT_EQ(sent().size(), c.handled ? 2u : 0u);
  }
  // A key held before the stage had the focus sends neither its repeats nor its up.
  session.peerPlatformValue = "windows";
  // No down came before these, so the stage does not regard the key as held and refuses both.
  EXPECT_FALSE(stage().key(kKeyA, KeyAction::Repeat));
  EXPECT_FALSE(stage().key(kKeyA, KeyAction::Up));
  // Auto-repeat goes out as another down; nothing is sent without control.
  EXPECT_TRUE(stage().key(kKeyA, KeyAction::Down));
  EXPECT_TRUE(stage().key(kKeyA, KeyAction::Repeat));
  EXPECT_EQ(sent(), (Lines{"key KeyA down", "key KeyA down"}));
  EXPECT_TRUE(stage().hardwareTyping());
  session.canSendInputValue = false;
  // Enter was accepted for Windows in the table above, so the refusal here comes from the missing
  // right to send input.
  EXPECT_FALSE(stage().key(kEnter, KeyAction::Down));
}

// Keys are let go in the reverse order of their presses, then one "input.release" covers the rest.
// The held mouse button gets no up message of its own.
TEST_F(ViewerStageTest, LosingTheFocusReleasesKeysThenEverything) {
  stage().key(kKeyA, KeyAction::Down);
  stage().key(kEnter, KeyAction::Down);
  stage().mouseDown(1, {400, 225}, ViewerStageModel::kPrimary);
  // Discards the three down messages, leaving just what the loss of focus sends.
  sent();
  stage().focusLost();
  EXPECT_EQ(sent(), (Lines{"key Enter up", "key KeyA up", "input.release"}));
  // The state is forgotten: the button's up and the keys' ups go nowhere.
  stage().mouseUp(1, {400, 225});
  EXPECT_FALSE(stage().key(kKeyA, KeyAction::Up));
  EXPECT_TRUE(sent().empty());
}

// When the connection drops with input held, the model clears its held keys at once but remembers
// that the peer is owed their release. The debt is paid on a later notify(), not when the link
// fails.
TEST_F(ViewerStageTest, HeldInputIsReleasedOnceTheSessionCanSendAgainAfterADrop) {
  stage().key(kKeyA, KeyAction::Down);
  stage().mouseDown(1, {400, 225}, ViewerStageModel::kPrimary);
  sent();
  session.connectedValue = false;
  session.readyValue = false;
  session.canSendInputValue = false;
  session.notify();
  EXPECT_TRUE(stage().releaseOwed());
  // The key no longer counts as held locally, although its name is still kept for the "KeyA up"
  // that follows the reconnect.
  EXPECT_FALSE(stage().keyDown("KeyA"));
  // The session is still down, so this notification must neither send the release nor cancel it.
  session.notify();
  EXPECT_TRUE(sent().empty());
  // Back again: the release goes out once, before anything new.
  session.connectedValue = true;
  // canSendInputValue is left false here, so being connected and ready is enough for the owed
  // release to go out.
  session.readyValue = true;
  session.notify();
  EXPECT_EQ(sent(), (Lines{"key KeyA up", "input.release"}));
  // A second notification sends nothing more, because the debt was cleared when the release went
  // out.
  session.notify();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(stage().releaseOwed());
}

// Here the connection stays up and just the right to send input goes. Held keys are then dropped
// without a debt, unlike after a lost connection, so regaining the right sends nothing.
TEST_F(ViewerStageTest, LostInputIsForgottenWithoutSending) {
  stage().key(kKeyA, KeyAction::Down);
  sent();
  session.canSendInputValue = false;
  session.notify();
  EXPECT_FALSE(stage().keyDown("KeyA"));
  session.canSendInputValue = true;
  session.notify();
  EXPECT_TRUE(sent().empty());
}

// Marks go out as annotations and do not need the right to send input, but they do need a ready
// session.
TEST_F(ViewerStageTest, DrawingSendsMarksWithoutControlAndKeepsThreeHundred) {
  session.canSendInputValue = false;
  stage().setDrawing(true);
  // Gestures are built after the mode is set, an order the other touch tests keep as well.
  stage().buildGestures();
  // A drag draws a stroke.
  stage().touchDown(1, PointerKind::Touch, {80, 45}, {80, 45});
  stage().touchMove(1, PointerKind::Touch, {160, 45}, {160, 45});
  stage().touchUp(1, PointerKind::Touch, {160, 45}, {160, 45});
  EXPECT_EQ(sent(), (Lines{"annotation 0.1,0.1", "annotation 0.2,0.1"}));
  // The stroke has already left marks, so 300 more clicks pass the limit. The oldest are dropped:
  // the front is 8 / 800 = 0.01 and 9 / 450 = 0.02, a click and not the start of the stroke.
  for (int i = 0; i < 300; ++i) {
    stage().mouseDown(1, {8, 9}, ViewerStageModel::kPrimary);
    stage().mouseUp(1, {8, 9});
  }
  EXPECT_EQ(stage().marks().size(), 300u);
  EXPECT_EQ(stage().marks().front(), (std::array<double, 2>{0.01, 0.02}));
  // Not while the session is not ready.
  session.readyValue = false;
  const auto before = session.annotated.size();
  stage().mouseDown(1, {8, 9}, ViewerStageModel::kPrimary);
  EXPECT_EQ(session.annotated.size(), before);
}

// The same touches mean different things by mode: a direct tap clicks under the finger, while in
// touchpad mode a drag moves a cursor by the distance covered.
TEST_F(ViewerStageTest, TouchTapsClickAndTouchpadModeMovesACursor) {
  stage().buildGestures();
  stage().touchDown(1, PointerKind::Touch, {200, 225}, {200, 225});
  stage().touchUp(1, PointerKind::Touch, {200, 225}, {200, 225});
  EXPECT_EQ(sent(), (Lines{"down 0.25,0.5 b0", "up 0.25,0.5 b0"}));
  EXPECT_TRUE(stage().touchSeen());

  stage().setTrackpad(true);
  EXPECT_EQ(storedTouchpad, (std::vector<bool>{true}));
  stage().buildGestures();
  // Gets past the move throttle, so the first cursor move is not held back by earlier input.
  timers.advance(100ms);
  stage().touchDown(1, PointerKind::Touch, {10, 10}, {10, 10});
  // The finger travels from 10 to 90, so the cursor goes from 400 to 480, and 480 / 800 = 0.6.
  // Where the finger started plays no part.
  stage().touchMove(1, PointerKind::Touch, {90, 10}, {90, 10});
  stage().touchUp(1, PointerKind::Touch, {90, 10}, {90, 10});
  // The cursor moved 80 px right from the middle; the settle goes out unthrottled.
  EXPECT_EQ(sent(), (Lines{"move 0.6,0.5 b0", "move 0.6,0.5 b0"}));
  // A tap clicks at the cursor, wherever the finger is.
  stage().touchDown(1, PointerKind::Touch, {700, 400}, {700, 400});
  stage().touchUp(1, PointerKind::Touch, {700, 400}, {700, 400});
  EXPECT_EQ(sent(), (Lines{"down 0.6,0.5 b0", "up 0.6,0.5 b0"}));
}

// _zoomAt() multiplies the current zoom and clamps the result: 1 times 10 stops at 4, and 4 times
// 0.1 stops at 1.
TEST_F(ViewerStageTest, ZoomAtAPointStaysWithinOneToFour) {
  // Kept from before the zoom. It tells which spot of the picture lay under 100,100, and that spot
  // is looked up again afterwards.
  const SessionViewport viewport = stage().project();
  stage()._zoomAt(viewport, {100, 100}, 10);
  EXPECT_EQ(stage().zoom(), 4);
  const StagePoint center = stage().center();
  // At the upper limit another zoom must leave the centre alone too, or the picture would drift
  // with no change in size.
  stage()._zoomAt(stage().project(), {100, 100}, 1.5);
  EXPECT_EQ(stage().zoom(), 4);
  EXPECT_EQ(stage().center(), center);
  // The point under the fingers stays where it was.
  const StagePoint under = stage().project().stagePoint(viewport.source({100, 100}));
  EXPECT_NEAR(under.x, 100, 1e-9);
  EXPECT_NEAR(under.y, 100, 1e-9);
  // Zooming out to 1 fits the picture again.
  stage()._zoomAt(stage().project(), {2, 2}, 0.1);
  EXPECT_EQ(stage().zoom(), 1);
  EXPECT_NEAR(stage().project().picture().left, 0, 1e-9);
}

TEST_F(ViewerStageTest, ViewMemoryFollowsTheShownDisplay) {
  // Zooms to 2 and then by 1.5 about an off-centre point, so display 0 has a centre other than
  // 0.5,0.5 to restore.
  stage().setZoom(2);
  stage()._zoomAt(stage().project(), {600, 300}, 1.5);
  const double zoom0 = stage().zoom();
  const StagePoint center0 = stage().center();
  session.selectedDisplayValue = 1;
  session.notify();
  EXPECT_EQ(stage().zoom(), 1);
  EXPECT_EQ(stage().center(), (StagePoint{0.5, 0.5}));
  // Both displays now stand at zoom 3, so on the way back the centre is what tells their views
  // apart.
  stage().setZoom(3);
  session.selectedDisplayValue = 0;
  session.notify();
  EXPECT_EQ(stage().zoom(), zoom0);
  EXPECT_EQ(stage().center(), center0);
  // A new display list forgets both views.
  session.displayRevisionValue = 2;
  // The new revision clears the view on screen and the one kept for the other display, which would
  // otherwise come back at zoom 3 below.
  session.notify();
  EXPECT_EQ(stage().zoom(), 1);
  session.selectedDisplayValue = 1;
  session.notify();
  EXPECT_EQ(stage().zoom(), 1);
}

// Setting the window size alone does not swap the views; followOrientation() has to follow it. An
// orientation seen for the first time starts at zoom 1.
TEST_F(ViewerStageTest, EachOrientationKeepsItsOwnView) {
  stage().followOrientation();
  stage().setZoom(2);
  stage().setWindowSize({800, 1280});
  stage().followOrientation();
  EXPECT_EQ(stage().zoom(), 1);
  stage().setZoom(3);
  stage().setWindowSize({1280, 800});
  stage().followOrientation();
  EXPECT_EQ(stage().zoom(), 2);
  stage().setWindowSize({800, 1280});
  stage().followOrientation();
  EXPECT_EQ(stage().zoom(), 3);
}

// The answer comes from the display's own choice in this orientation if there is one, then from
// the orientation's default, then from the window size.
TEST_F(ViewerStageTest, FillIsRememberedPerDisplayAndOrientation) {
  // Never chosen: fit on a wide landscape window, fill on a phone in landscape.
  EXPECT_FALSE(stage()._fill());
  stage().setWindowSize({680, 400});
  EXPECT_TRUE(stage()._fill());
  stage().setWindowSize({1280, 800});
  stage().setZoom(2);
  // Choosing also puts the zoom back to 1, and the choice becomes the landscape default for
  // displays that have none of their own.
  stage().chooseFill(true);
  EXPECT_TRUE(stage()._fill());
  EXPECT_EQ(stage().zoom(), 1);
  // Portrait keeps its own default.
  stage().setWindowSize({800, 1280});
  EXPECT_FALSE(stage()._fill());
  stage().setWindowSize({1280, 800});
  // Another display without its own choice takes the orientation's default, now fill.
  session.selectedDisplayValue = 1;
  session.notify();
  EXPECT_TRUE(stage()._fill());
  stage().chooseFill(false);
  session.selectedDisplayValue = 0;
  session.notify();
  // The first display still has its own choice, so the opposite one made on the second does not
  // reach it.
  EXPECT_TRUE(stage()._fill());
}

// The cursor exists while touchpad mode is on and starts in the middle of the picture.
TEST_F(ViewerStageTest, TheTouchpadCursorStaysInsideThePicture) {
  EXPECT_FALSE(stage().trackpadCursor().has_value());
  stage().setTrackpad(true);
  ASSERT_TRUE(stage().trackpadCursor().has_value());
  EXPECT_EQ(stage().trackpadCursor()->origin, (StagePoint{400, 225}));
  EXPECT_FALSE(stage().trackpadCursor()->mirrorX);
  stage().buildGestures();
  stage().touchDown(1, PointerKind::Touch, {0, 0}, {0, 0});
  // 400 + 500 and 225 + 300 would give 900,525, so the cursor stops at 800,450. An arrow drawn the
  // usual way would lie outside there, so it is mirrored on both axes.
  stage().touchMove(1, PointerKind::Touch, {500, 300}, {500, 300});
  stage().touchUp(1, PointerKind::Touch, {500, 300}, {500, 300});
  // Pushed against the far corner: the arrow turns back into the picture.
  const auto cursor = stage().trackpadCursor();
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->origin, (StagePoint{800, 450}));
  EXPECT_TRUE(cursor->mirrorX);
  EXPECT_TRUE(cursor->mirrorY);
  // Hidden while drawing, in pan mode or without control.
  stage().setPanMode(true);
  EXPECT_FALSE(stage().trackpadCursor().has_value());
}

// While hosting, even an explicit releaseInput() must stay silent, so the raw record is checked
// after all three calls.
TEST_F(ViewerStageTest, TheHostSideSendsNothing) {
  session.hostingValue = true;
  stage().mouseDown(1, {400, 225}, ViewerStageModel::kPrimary);
  stage().key(kKeyA, KeyAction::Down);
  stage().releaseInput();
  EXPECT_TRUE(session.sent.empty());
}

TEST_F(ViewerStageTest, HintsAndCoverFollowThePeer) {
  struct Case {
    const char *platform;
    bool trackpad;
    const char *start;
  } cases[] = {{"android", false, "Tap to touch"},
               {"android", true, "Slide to move"},
               {"macos", false, "Tap or drag"},
               {"macos", true, "Move one finger"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.platform) + (c.trackpad ? " touchpad" : ""));
    session.peerPlatformValue = c.platform;
    stage().setTrackpad(c.trackpad);
    // rfind() with start 0 returns 0 when the hint begins with the expected words, so the rest of
    // its text can change freely.
    EXPECT_EQ(stage()._touchHint().rfind(c.start, 0), 0u);
  }
  EXPECT_FALSE(stage().peerScreenCover().has_value());
  session.peerScreenValue = "suspended";
  session.peerNameValue = "Sam";
  ASSERT_TRUE(stage().peerScreenCover().has_value());
  EXPECT_EQ(stage().peerScreenCover()->title, "The picture from Sam is paused");
  session.peerScreenValue = "stopped";
  // Without a name the title falls back to a general phrase for the peer.
  session.peerNameValue.reset();
  EXPECT_EQ(stage().peerScreenCover()->title,
            "the other person is no longer showing their screen");
}

// A Linux peer counts as coarse until it offers horizontal scroll. Android is coarse and has no
// right click, and an unknown platform is given neither property.
TEST_F(ViewerStageTest, PeerTestsForWheelAndRightClick) {
  struct Case {
    std::optional<std::string> platform;
    bool horizontal;
    bool coarse;
    bool secondary;
  } cases[] = {{"linux", false, true, true},
               {"linux", true, false, true},
               {"android", false, true, false},
               {"windows", false, false, true},
               {std::nullopt, false, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.platform.value_or("unknown"));
    session.peerPlatformValue = c.platform;
    session.peerHorizontalScrollValue = c.horizontal;
    EXPECT_EQ(stage()._coarseWheel(), c.coarse);
    EXPECT_EQ(stage()._supportsSecondary(), c.secondary);
  }
}

}  // namespace
}  // namespace quvo::app
