// The road of one session between two real programs: the host signs in and invites, the
// viewer joins with both codes through its Home page, the host approves and shares its
// screen, and both screens show the same security code. Then the host confirms the code, its
// preview shows what it shares, and it hands over control: the viewer's click on its stage
// lands on the host's display at the matching pixel, where an X client of the test's own
// watches; stopping control and the panic hotkey take it back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <string>
#include <thread>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

#include "app/tests/two_program/session_opening.hpp"

namespace quvo::app::testing {
namespace {

using quvo::host::testing::XObserver;

class SessionRoadTest : public SessionOpeningTest {};

// How many pixels of the rectangle on X screen `display` are light, counting every second
// pixel of every second row (the preview's box is dark; the host's own window, which its
// capture shows, is mostly light).
int lightPixels(const std::string &display, int x, int y, int width, int height) {
  Display *d = XOpenDisplay(display.c_str());
  if (d == nullptr) return 0;
  // Only what lies on the screen can be read (the panel may run past its bottom).
  width = std::min(width, DisplayWidth(d, DefaultScreen(d)) - x);
  height = std::min(height, DisplayHeight(d, DefaultScreen(d)) - y);
  if (x < 0 || y < 0 || width <= 0 || height <= 0) {
    XCloseDisplay(d);
    return 0;
  }
  XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  int light = 0;
  if (image != nullptr) {
    for (int row = 0; row < height; row += 2) {
      for (int column = 0; column < width; column += 2) {
        const unsigned long pixel = XGetPixel(image, column, row);
        light += ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff) > 3 * 160;
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return light;
}

TEST_F(SessionRoadTest, ViewerJoinsByCodesAndBothSeeTheSameSecurityCode) {
  EXPECT_FALSE(openSession().empty());
}

TEST_F(SessionRoadTest, ViewerClicksLandOnTheHostDisplayOnlyWhileControlIsAllowed) {
  ASSERT_FALSE(openSession().empty());
  ProgramDriver &h = host->driver();
  ProgramDriver &v = viewer->driver();

  // A window of the test's own on the host's display, clear of the host's window, where
  // the viewer's click should land.
  XObserver observer(host->display());
  const int targetX = 1700, targetY = 940, targetW = 200, targetH = 120;
  const Window target = observer.createWindow(targetX, targetY, targetW, targetH, false);
  XRaiseWindow(observer.display(), target);
  XSync(observer.display(), False);
  const int clickX = targetX + targetW / 2, clickY = targetY + targetH / 2;

  // The host sees who watches and offers control before comparing the code: the request
  // card asks for the comparison first, and allowing there confirms the code and turns
  // control on. The picture goes out, and the viewer's stage shows it.
  ASSERT_TRUE(h.waitForText("Sam can see your screen"));
  ASSERT_TRUE(h.click("Allow control"));
  ASSERT_TRUE(h.waitForText("Sam is asking to control your device"));
  ASSERT_TRUE(h.click("Same code, allow"));
  ASSERT_TRUE(h.waitForText("Can use your mouse and keyboard"));
  ASSERT_TRUE(h.waitForText("Security code matched"));

  // The host's preview shows what it shares: its own screen, with its light window.
  const auto preview = h.widget("quvo-shared-preview", 30s);
  ASSERT_TRUE(preview) << "the host shows no preview";
  const int previewX = (*preview)["x"].get<int>(), previewY = (*preview)["y"].get<int>();
  const int previewW = (*preview)["width"].get<int>(), previewH = (*preview)["height"].get<int>();
  const auto previewDeadline = std::chrono::steady_clock::now() + 20s;
  int light = 0;
  while (std::chrono::steady_clock::now() < previewDeadline) {
    light = lightPixels(host->display(), previewX, previewY, previewW, previewH);
    if (light > 1000) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(light, 1000) << "the host's preview at " << previewX << "," << previewY << " ("
                         << previewW << "x" << previewH << ") stays dark";
  ASSERT_TRUE(v.widget("quvo-stage", 30s));

  auto pressed = [&](std::chrono::milliseconds limit) {
    return observer.waitFor(
        [&](const XEvent &e) { return e.type == ButtonPress && e.xbutton.window == target; },
        limit);
  };
  const auto point = stagePointFor(clickX, clickY);
  ASSERT_TRUE(point);
  // The viewer may send input once its side has heard of the grant; until then a click is
  // dropped, so the click is repeated (bounded) until one arrives.
  std::optional<XEvent> press;
  for (int i = 0; i < 20 && !press; ++i) {
    ASSERT_TRUE(clickOn(viewer->display(), point->first, point->second));
    press = pressed(500ms);
  }
  ASSERT_TRUE(press) << "no click reached the host's display";
  EXPECT_EQ(press->xbutton.button, 1u);
  // One viewer pixel covers about 1.5 host pixels here.
  EXPECT_NEAR(press->xbutton.x_root, clickX, 3);
  EXPECT_NEAR(press->xbutton.y_root, clickY, 3);

  // The host stops control: the viewer's next click injects nothing.
  ASSERT_TRUE(h.click("Stop control"));
  ASSERT_TRUE(h.waitFor([](const Shown &s) { return s.hasButton("Allow control"); }, 10s));
  observer.drain(300ms);
  ASSERT_TRUE(clickOn(viewer->display(), point->first, point->second));
  EXPECT_FALSE(pressed(1500ms)) << "a click was injected after control stopped";

  // Control again (the code is confirmed now: at once), then the panic hotkey on the host's
  // display takes it away at once...
  ASSERT_TRUE(h.click("Allow control"));
  ASSERT_TRUE(h.waitForText("Can use your mouse and keyboard"));
  auto panic = [&] {
    for (KeySym key : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x}) observer.fakeKey(key, true);
    for (KeySym key : {XK_x, XK_Shift_L, XK_Alt_L, XK_Control_L}) observer.fakeKey(key, false);
  };
  panic();
  ASSERT_TRUE(h.waitFor([](const Shown &s) { return s.hasButton("Allow control"); }, 10s));
  observer.drain(300ms);
  ASSERT_TRUE(clickOn(viewer->display(), point->first, point->second));
  EXPECT_FALSE(pressed(1500ms)) << "a click was injected after the panic key";

  // ...and, pressed again, ends the session on both sides: each shows its end summary.
  panic();
  Shown last;
  EXPECT_TRUE(h.waitFor(
      [](const Shown &s) { return s.hasButton("Close") && !s.hasButton("End session"); }, 15s,
      &last))
      << last.describe();
  EXPECT_TRUE(v.waitFor(
      [](const Shown &s) { return s.hasButton("Close") && !s.hasButton("End session"); }, 15s,
      &last))
      << last.describe();
}

}  // namespace
}  // namespace quvo::app::testing
