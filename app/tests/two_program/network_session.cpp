/*
 * Brings a session between two programs to the point where picture and input can both be measured,
 * then measures them. The picture is judged from pixels on the viewer's display. Input goes the
 * other way, from synthetic clicks on the viewer's display to X events on a target window on the
 * host's. openWatchedSession sets up what both directions share, so the click methods need it to
 * have returned true first. The text checks only poll what each program's driver reports.
 */
#include "app/tests/two_program/network_session.hpp"

#include <gtest/gtest.h>

#include <thread>

// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::app::testing {
namespace {

// Buttons count whether enabled or not. Tooltips are listed among them too, so `part` may also
// match one of those.
bool showsPart(const Shown &s, const std::string &part) {
  if (s.hasTextContaining(part)) return true;
  for (const auto &[label, enabled] : s.buttons) {
    if (label.find(part) != std::string::npos) return true;
  }
  return false;
}

// The target window on the host's display that the viewer's clicks aim at, clear of the
// counting picture.
constexpr int kTargetX = 1700, kTargetY = 940, kTargetW = 200, kTargetH = 120;

}  // namespace

NetworkSessionTest::NetworkSessionTest() = default;
NetworkSessionTest::~NetworkSessionTest() = default;

void NetworkSessionTest::SetUp() {
  SessionOpeningTest::SetUp();
  // A fatal failure in the base set-up stands as it is; only a missing lab without one turns into
  // a skip.
  if (!HasFatalFailure() && !lab) {
    GTEST_SKIP() << "needs the test network: " << noLabReason;
  }
}

// What the fixture holds on the two displays is let go before the base class tears down. Each step
// copes with a member that was never set, since a test may be skipped or openWatchedSession may
// return early.
void NetworkSessionTest::TearDown() {
  watch.reset();
  clock.reset();
  observer.reset();
  if (pointer != nullptr) XCloseDisplay(pointer);
  pointer = nullptr;
  SessionOpeningTest::TearDown();
}

bool NetworkSessionTest::openWatchedSession(bool noise) {
  // An empty code means the opening failed, with nothing to match.
  if (openSession(&opening).empty()) return false;
  ProgramDriver &h = host->driver();
  ProgramDriver &v = viewer->driver();
  // The helper reads the code out and the host finds it matches: the picture goes out.
  if (!h.click("It matches")) return false;
  matchedAt = Clock::now();
  // The counting picture, drawn before anything else is waited for: its first showing on the
  // viewer is the session's first frame.
  clock = std::make_unique<FrameClock>(host->display(), 30, noise);
  if (!clock->running()) {
    ADD_FAILURE() << "the counting picture could not be drawn on the host's display";
    return false;
  }
  // The points below are worked out from the stage's size, so it has to be laid out first.
  if (!v.widget("quvo-stage", 30s)) return false;
  std::vector<std::pair<int, int>> centres;
  // Tile centres run from (88, 948) for tile 0 to (952, 948) for tile 9 in host pixels. They are
  // mapped once, so the watch relies on the stage keeping its place and size from here on.
  for (int i = 0; i < FrameClock::kTiles; ++i) {
    const auto [x, y] = FrameClock::tileCentre(i);
    const auto point = stagePointFor(x, y);
    if (!point) return false;
    centres.push_back(*point);
  }
  watch = std::make_unique<PictureWatch>(viewer->display(), centres);
  const auto first = watch->waitForPicture(30s);
  if (!first) {
    // With both screens saved, a picture never drawn on the host can be told from one that did not
    // reach the viewer.
    const std::string shots = std::string(QUVO_BINARY_DIR) + "/two_program_logs/" +
                              logName(::testing::UnitTest::GetInstance()->current_test_info()->name());
    saveScreen(viewer->display(), shots + "-viewer.ppm");
    saveScreen(host->display(), shots + "-host.ppm");
    ADD_FAILURE() << "the viewer never showed the host's counting picture (both screens: "
                  << shots << "-*.ppm)";
    return false;
  }
  // Taken before control is asked for, so the toolbar steps do not count in the time to the first
  // picture.
  firstPictureAt = *first;

  // Control is asked for from the toolbar; the host allows it on its panel.
  if (!toolbarClick("Request control") ||
      !h.waitForText("Sam is asking to control your device") || !h.click("Allow control") ||
      !h.waitForText("Can use your mouse and keyboard")) {
    return false;
  }
  observer = std::make_unique<quvo::host::testing::XObserver>(host->display());
  target = observer->createWindow(kTargetX, kTargetY, kTargetW, kTargetH, false);
  XRaiseWindow(observer->display(), target);
  // Waits until the X server has made and raised the window, so the first click cannot come before
  // it.
  XSync(observer->display(), False);
  // The aim is the window's centre, host pixel (1800, 1000).
  const auto point = stagePointFor(kTargetX + kTargetW / 2, kTargetY + kTargetH / 2);
  if (!point) return false;
  targetOnStage = *point;
  // One connection serves all presses; TearDown closes it.
  pointer = XOpenDisplay(viewer->display().c_str());
  return pointer != nullptr;
}

// The pointer is moved and synced before the timing starts, so only the press is measured, up to
// the moment the observer reports it on the target window.
std::optional<double> NetworkSessionTest::pressLatencyMs(std::chrono::milliseconds limit) {
  XTestFakeMotionEvent(pointer, -1, targetOnStage.first, targetOnStage.second, CurrentTime);
  XSync(pointer, False);
  const auto start = Clock::now();
  XTestFakeButtonEvent(pointer, 1, True, CurrentTime);
  XSync(pointer, False);
  const auto press = observer->waitFor(
      [&](const XEvent &e) { return e.type == ButtonPress && e.xbutton.window == target; }, limit);
  const auto landed = Clock::now();
  // Sent even when the press was not seen: a button left down would keep the next try from being a
  // new press.
  XTestFakeButtonEvent(pointer, 1, False, CurrentTime);
  XSync(pointer, False);
  if (!press) return std::nullopt;
  // The release lands too before the next press goes out (bounded; a lost one is no press).
  (void)observer->waitFor(
      [&](const XEvent &e) { return e.type == ButtonRelease && e.xbutton.window == target; },
      limit);
  return std::chrono::duration<double, std::milli>(landed - start).count();
}

// Repeats pressLatencyMs until one press lands. The time is taken after that call returns, so it
// holds the lost tries and the wait for the release: two lost tries and a landing after 80 ms give
// a little over 1080 ms. A try begun just before `limit` still runs to its end.
std::optional<std::chrono::milliseconds> NetworkSessionTest::clickLands(
    std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    if (pressLatencyMs(500ms)) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
  }
  return std::nullopt;
}

// `last` is filled only on a timeout, so the message tells what the final look found. The failure
// recorded is not fatal; the caller decides whether to go on.
bool NetworkSessionTest::showsSoon(RunningProgram &program, const std::string &part,
                                   std::chrono::milliseconds limit) {
  Shown last;
  if (program.driver().waitFor([&](const Shown &s) { return showsPart(s, part); }, limit,
                               &last)) {
    return true;
  }
  ADD_FAILURE() << program.name() << " did not show \"" << part << "\"; " << last.describe();
  return false;
}

bool NetworkSessionTest::goneSoon(RunningProgram &program, const std::string &part,
                                  std::chrono::milliseconds limit) {
  Shown last;
  if (program.driver().waitFor([&](const Shown &s) { return !showsPart(s, part); }, limit,
                               &last)) {
    return true;
  }
  ADD_FAILURE() << program.name() << " still shows \"" << part << "\"; " << last.describe();
  return false;
}

// Takes a single look without waiting, texts before buttons and tooltips, and returns the whole
// matching text rather than just the quality.
std::string NetworkSessionTest::hostQuality() {
  const Shown s = host->driver().shown();
  for (const auto &text : s.texts) {
    if (text.find("Automatic · ") != std::string::npos) return text;
  }
  for (const auto &[label, enabled] : s.buttons) {
    if (label.find("Automatic · ") != std::string::npos) return label;
  }
  return "";
}

bool NetworkSessionTest::detailsShow(const std::string &part, std::chrono::milliseconds limit) {
  if (!toolbarClick("Connection details")) return false;
  // The result is kept while the details are closed, so they are closed after a miss too and do
  // not stay open for the next step. The search covers all the viewer shows, not the details
  // alone.
  const bool shown = showsSoon(*viewer, part, limit);
  ProgramDriver &v = viewer->driver();
  (void)v.click("Close");
  (void)v.waitFor([](const Shown &s) { return !s.hasTextContaining("Screen resolution"); }, 10s);
  return shown;
}

}  // namespace quvo::app::testing
