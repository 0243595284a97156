// The viewer's toolbar between two real programs. Once the session is open the helper uses
// nothing but the toolbar: asks for control (the host allows on its panel), clicks on the
// picture and the click lands on the host's display, opens the connection details, goes into
// full screen and out through the desktop host, and ends the session, after which both sides
// show the ended screen.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// clang-format off
#include <X11/Xlib.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

#include "app/tests/two_program/session_opening.hpp"

namespace quvo::app::testing {
namespace {

using quvo::host::testing::XObserver;
using Clock = std::chrono::steady_clock;

using ViewerToolbarRoadTest = SessionOpeningTest;

TEST_F(ViewerToolbarRoadTest, ControlDetailsFullScreenAndEndFromTheToolbar) {
  ASSERT_FALSE(openSession().empty());
  ProgramDriver &h = host->driver();
  ProgramDriver &v = viewer->driver();
  // The helper reads the code out and the host finds it matches: the picture goes out.
  ASSERT_TRUE(h.click("It matches"));
  ASSERT_TRUE(v.widget("quvo-stage", 30s));

  // Control is asked for from the toolbar; the host allows it on its panel.
  ASSERT_TRUE(toolbarClick("Request control"));
  ASSERT_TRUE(h.waitForText("Sam is asking to control your device"));
  ASSERT_TRUE(h.click("Allow control"));
  ASSERT_TRUE(h.waitForText("Can use your mouse and keyboard"));
  ASSERT_TRUE(toolbarShows("You have control"));

  // A click on the picture lands on the host's display, in a window of the test's own there.
  XObserver observer(host->display());
  const int targetX = 1700, targetY = 940, targetW = 200, targetH = 120;
  const Window target = observer.createWindow(targetX, targetY, targetW, targetH, false);
  XRaiseWindow(observer.display(), target);
  XSync(observer.display(), False);
  const int clickX = targetX + targetW / 2, clickY = targetY + targetH / 2;
  const auto point = stagePointFor(clickX, clickY);
  ASSERT_TRUE(point);
  std::optional<XEvent> press;
  for (int i = 0; i < 20 && !press; ++i) {
    ASSERT_TRUE(clickOn(viewer->display(), point->first, point->second));
    press = observer.waitFor(
        [&](const XEvent &e) { return e.type == ButtonPress && e.xbutton.window == target; },
        500ms);
  }
  ASSERT_TRUE(press) << "no click reached the host's display";
  EXPECT_NEAR(press->xbutton.x_root, clickX, 3);
  EXPECT_NEAR(press->xbutton.y_root, clickY, 3);

  // The connection details show the host's screen size; the dialog closes again.
  ASSERT_TRUE(toolbarClick("Connection details"));
  Shown last;
  EXPECT_TRUE(v.waitFor(
      [](const Shown &s) { return s.hasTextContaining("Screen resolution  1920 × 1080"); }, 20s,
      &last))
      << last.describe();
  ASSERT_TRUE(v.click("Close"));
  ASSERT_TRUE(v.waitFor([](const Shown &s) { return !s.hasTextContaining("Screen resolution"); },
                        10s));

  // Full screen and back, each answered by the program's desktop host.
  ASSERT_TRUE(toolbarClick("Full screen"));
  ASSERT_TRUE(toolbarClick("Exit full screen"));

  // "End session" on the toolbar ends it on both sides.
  ASSERT_TRUE(toolbarClick("End session"));
  EXPECT_TRUE(v.waitFor([](const Shown &s) { return s.hasText("Session closed"); }, 20s, &last))
      << last.describe();
  EXPECT_TRUE(h.waitFor([](const Shown &s) { return s.hasText("Session closed"); }, 20s, &last))
      << last.describe();
}

}  // namespace
}  // namespace quvo::app::testing
