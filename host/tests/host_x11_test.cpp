// HostX11 against private Xvfb servers, observed by an X client of the test.

// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on
#include <stdlib.h>

#include <memory>

#include "host/host_x11.hpp"
#include "host/tests/x11_fixture.hpp"
#include "platform/async/ops.hpp"

namespace quvo::host {
namespace {

using testing::PrivateXServer;
using testing::XObserver;
using namespace std::chrono_literals;

// Each test calls start() first and then drives the host and looks at the result through the
// observer. The two hold separate connections to one private server, so the server promises no
// order between their requests; that is why the tests flush, sync or wait before they compare.
// Members are destroyed in reverse order of declaration, which closes the host first and the
// observer next, while the server is still there.
class HostX11Test : public ::testing::Test {
 protected:
  void start(const std::string &screen = "1920x1080x24") {
    server = std::make_unique<PrivateXServer>(screen);
    ASSERT_TRUE(server->running());
    observer = std::make_unique<XObserver>(server->name());
    Display *display = XOpenDisplay(server->name().c_str());
    ASSERT_NE(display, nullptr);
    host = std::make_unique<HostX11>(display);
  }

  bool isKey(const XEvent &e, int type, unsigned long keysym) {
    return e.type == type &&
           XkbKeycodeToKeysym(observer->display(), static_cast<KeyCode>(e.xkey.keycode), 0, 0) ==
               keysym;
  }

  // Keysyms seen by the observer's window from key presses, until the input goes quiet.
  std::vector<std::pair<int, unsigned long>> keyEvents() {
    // Presses and releases both go in, in order of arrival, so a test can compare the whole
    // sequence and also catch events that should not be there.
    std::vector<std::pair<int, unsigned long>> out;
    for (auto &e : observer->drain(300ms)) {
      if (e.type == KeyPress || e.type == KeyRelease) {
        // Look the keycode up the way a toolkit would, at the time of the event.
        out.emplace_back(e.type, observer->keysymOf(static_cast<int>(e.xkey.keycode)));
      }
    }
    return out;
  }

  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<XObserver> observer;
  std::unique_ptr<HostX11> host;
};

TEST_F(HostX11Test, PointerLandsOnTheSelectedMonitor) {
  start("3840x1080x24");
  // The decimal value of a monitor's atom is the id that the host's display methods take, so
  // atoms[1] as a string names the right half of the screen.
  auto atoms = observer->setMonitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
  EXPECT_EQ(host->MonitorCount(), 2);
  // The first active monitor is the default.
  EXPECT_EQ(host->DisplayIdentity(""), "QUVO-1:0,0,1920,1080");
  EXPECT_EQ(host->DisplayIdentity("0"), "QUVO-1:0,0,1920,1080");
  std::string second = std::to_string(atoms[1]);
  EXPECT_EQ(host->DisplayIdentity(second), "QUVO-2:1920,0,1920,1080");
  // Only the leading digits count: text after the number is ignored, and the id still finds the
  // second monitor.
  EXPECT_EQ(host->DisplayIdentity(second + "junk"), "QUVO-2:1920,0,1920,1080");
  EXPECT_EQ(host->DisplayIdentity("99999"), "");
  int w = 0, h = 0;
  EXPECT_TRUE(host->DisplaySize(second, w, h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_FALSE(host->DisplaySize("99999", w, h));

  ASSERT_TRUE(host->SelectDisplay(second));
  struct Case {
    double x, y;
    // Expected root coordinates, with the monitor's origin added: 0.25 across the second monitor
    // is 1920 + 480 = 2400. A fraction of 1 has to land on the last pixel, 1920 + 1920 - 1 = 3839,
    // because 3840 is already outside the screen.
    int px, py;
  } cases[] = {{0, 0, 1920, 0}, {1, 1, 3839, 1079}, {0.5, 0.5, 2880, 540}, {0.25, 0, 2400, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(host->PointerMove(c.x, c.y));
    // Xlib buffers requests on the host's connection. Without the flush the move could still sit
    // there while the observer waits for it on its own connection.
    host->Flush();
    int x = -1, y = -1;
    observer->waitPointer(c.px, c.py, x, y);
    EXPECT_EQ(x, c.px);
    EXPECT_EQ(y, c.py);
  }
  // An unknown source keeps the earlier monitor; the empty id goes back to the first.
  EXPECT_FALSE(host->SelectDisplay("99999"));
  EXPECT_EQ(host->selected().x, 1920);
  EXPECT_TRUE(host->SelectDisplay(""));
  EXPECT_EQ(host->selected().x, 0);
}

TEST_F(HostX11Test, OnePixelWideMonitorKeepsItsOrigin) {
  start("3840x1080x24");
  auto atoms = observer->setMonitors({{0, 0, 1920, 1080}, {1920, 0, 1, 1}});
  ASSERT_TRUE(host->SelectDisplay(std::to_string(atoms[1])));
  // On a monitor one pixel wide and high the first and the last pixel are the same, so 0, 0.7 and
  // 1 must all give (1920, 0).
  for (double x : {0.0, 0.7, 1.0}) {
    ASSERT_TRUE(host->PointerMove(x, x));
    host->Flush();
    int px = -1, py = -1;
    observer->waitPointer(1920, 0, px, py);
    EXPECT_EQ(px, 1920);
    EXPECT_EQ(py, 0);
  }
}

TEST_F(HostX11Test, ButtonsAndWheelReachTheWindowUnderThePointer) {
  start();
  // The window covers the whole screen, so the pointer at its middle is over it and the server
  // reports the clicks there.
  Window window = observer->createWindow(0, 0, 1920, 1080);
  ASSERT_TRUE(host->PointerMove(0.5, 0.5));
  struct Press {
    int button;
    // X numbers the middle button 2 and the right button 3, so indexes 1 and 2 swap places instead
    // of just going up by one.
    unsigned xButton;
  } presses[] = {{0, 1}, {1, 3}, {2, 2}};
  for (const auto &p : presses) {
    SCOPED_TRACE(p.button);
    ASSERT_TRUE(host->PointerButton(p.button, true));
    ASSERT_TRUE(host->PointerButton(p.button, false));
    host->Flush();
    auto down = observer->waitFor([&](const XEvent &e) { return e.type == ButtonPress; });
    ASSERT_TRUE(down);
    EXPECT_EQ(down->xbutton.button, p.xButton);
    EXPECT_EQ(down->xbutton.window, window);
    auto up = observer->waitFor([&](const XEvent &e) { return e.type == ButtonRelease; });
    ASSERT_TRUE(up);
    EXPECT_EQ(up->xbutton.button, p.xButton);
  }
  EXPECT_FALSE(host->PointerButton(3, true));

  struct Wheel {
    const char *name;
    double dx, dy;
    bool smooth;
    // Core X reports the wheel as button clicks: 4 up, 5 down, 6 left, 7 right. The cases fit one
    // click per 50 smooth units and per 40 discrete ones: smooth 100 gives two clicks, discrete
    // -120 gives three. With both axes set, the vertical click comes first. No movement still
    // answers true.
    std::vector<unsigned> clicks;
  } wheels[] = {
      {"smooth 100 down", 0, 100, true, {5, 5}},
      {"discrete -120 up", 0, -120, false, {4, 4, 4}},
      {"horizontal 40 right", 40, 0, false, {7}},
      {"left and down", -40, 40, false, {5, 6}},
      {"nothing", 0, 0, false, {}},
  };
  for (const auto &w : wheels) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(host->Scroll(w.dx, w.dy, w.smooth));
    host->Flush();
    std::vector<unsigned> seen;
    // Draining until the input goes quiet, instead of waiting for a number of clicks, makes
    // surplus clicks fail the comparison too.
    for (auto &e : observer->drain(200ms)) {
      if (e.type == ButtonPress) {
        seen.push_back(e.xbutton.button);
      }
    }
    EXPECT_EQ(seen, w.clicks);
  }
}

TEST_F(HostX11Test, KeysUseTheEvdevCodePlusEight) {
  start();
  observer->createWindow(0, 0, 100, 100);
  // Evdev code 30 becomes X keycode 38, which the keymap resolves to the letter a.
  ASSERT_TRUE(host->Key(30, true));  // KeyA
  ASSERT_TRUE(host->Key(30, false));
  host->Flush();
  auto events = keyEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(KeyPress, static_cast<unsigned long>(XK_a)));
  EXPECT_EQ(events[1], std::make_pair(KeyRelease, static_cast<unsigned long>(XK_a)));
}

TEST_F(HostX11Test, TextUsesShiftAndLendsSpareKeycodesForMissingCharacters) {
  start();
  observer->createWindow(0, 0, 100, 100);
  ASSERT_FALSE(host->spareKeycodes().empty());
  int highestSpare = host->spareKeycodes().front();
  // "a", "A" (level 1 of the same key), "é" (not on a US keymap), then "☺" (also missing).
  ASSERT_TRUE(host->Text({'a', 'A', 0xE9, 0x263A}));
  auto events = keyEvents();
  using E = std::pair<int, unsigned long>;
  // The observer's lookup ignores Shift, so "A" shows up as XK_a too, and only the Shift events
  // around it tell the two apart. Characters outside Latin-1 use the keysym 0x1000000 plus the
  // code point, hence 0x100263A for U+263A.
  std::vector<E> expected = {
      {KeyPress, XK_a},       {KeyRelease, XK_a},
      {KeyPress, XK_Shift_L}, {KeyPress, XK_a},         {KeyRelease, XK_a}, {KeyRelease, XK_Shift_L},
      {KeyPress, XK_eacute},  {KeyRelease, XK_eacute},
      {KeyPress, 0x100263A},  {KeyRelease, 0x100263A},
  };
  EXPECT_EQ(events, expected);
  // The highest spare keycode went first, the next one after it.
  EXPECT_EQ(host->spareKeysyms()[0], static_cast<unsigned long>(XK_eacute));
  EXPECT_EQ(host->spareKeysyms()[1], 0x100263AUL);
  EXPECT_EQ(observer->keysymOf(highestSpare), static_cast<unsigned long>(XK_eacute));

  // A character already lent keeps its keycode.
  ASSERT_TRUE(host->Text({0xE9}));
  // The third slot is still empty, so the repeated character took no further keycode.
  EXPECT_EQ(host->spareKeysyms()[2], 0UL);

  // 1500 ms after the last lent character the keycodes carry nothing again.
  ASSERT_TRUE(quvo::async::runUntil(
      [&] { return host->spareKeysyms()[0] == 0 && host->spareKeysyms()[1] == 0; }, 4000ms));
  // The server sees the restore once the host's requests reach it.
  EXPECT_TRUE(quvo::async::runUntil(
      [&] { return observer->keysymOf(highestSpare) == NoSymbol; }, 2000ms));
}

TEST_F(HostX11Test, SpareKeycodesAreRestoredWhenTheBackEndGoes) {
  start();
  int highestSpare = host->spareKeycodes().front();
  ASSERT_TRUE(host->Text({0x263A}));
  // There is no flush or wait before this check: Text must have the new mapping at the server by
  // the time it returns.
  EXPECT_EQ(observer->keysymOf(highestSpare), 0x100263AUL);
  // The host goes right after the text, so the restore has to come from its destruction and not
  // from the timed one.
  host.reset();
  EXPECT_TRUE(quvo::async::runUntil(
      [&] { return observer->keysymOf(highestSpare) == NoSymbol; }, 2000ms));
}

TEST_F(HostX11Test, ForegroundTestUsesTheFocusedWindowsCentre) {
  start("3840x1080x24");
  auto atoms = observer->setMonitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
  std::string first = std::to_string(atoms[0]);
  std::string second = std::to_string(atoms[1]);
  // Straddles both monitors; its centre (1500, 500) is on the first.
  Window straddling = observer->createWindow(1000, 0, 1000, 1000);
  // The call fills in the focused window's id even when it answers false, so the id is checked
  // after both results.
  unsigned long id = 0;
  ASSERT_TRUE(host->SelectDisplay(first));
  EXPECT_TRUE(host->ForegroundOnSelectedDisplay(id));
  EXPECT_EQ(id, straddling);
  ASSERT_TRUE(host->SelectDisplay(second));
  EXPECT_FALSE(host->ForegroundOnSelectedDisplay(id));
  EXPECT_EQ(id, straddling);

  // PointerRoot (1) and None (0) are focus values that name no real window. The answer is then
  // false, and the id carries the raw value.
  XSetInputFocus(observer->display(), PointerRoot, RevertToPointerRoot, CurrentTime);
  // The host asks over its own connection, so the focus change must have been processed by the
  // server before the call.
  XSync(observer->display(), False);
  EXPECT_FALSE(host->ForegroundOnSelectedDisplay(id));
  EXPECT_EQ(id, 1UL);
  XSetInputFocus(observer->display(), None, RevertToNone, CurrentTime);
  XSync(observer->display(), False);
  EXPECT_FALSE(host->ForegroundOnSelectedDisplay(id));
  EXPECT_EQ(id, 0UL);
}

TEST_F(HostX11Test, PanicHotkeyWorksWithLockModifiers) {
  start();
  int pressed = 0;
  ASSERT_TRUE(host->GrabPanicKey([&] { ++pressed; }));
  EXPECT_TRUE(host->panicGrabbed());
  // The modifiers go down before x because a key grab is matched against the modifier state at the
  // moment the key is pressed. An X grab matches that state exactly, so with Caps Lock on the same
  // chord needs a grab of its own.
  auto chord = [&] {
    for (auto sym : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x}) {
      observer->fakeKey(sym, true);
    }
    for (auto sym : {XK_x, XK_Shift_L, XK_Alt_L, XK_Control_L}) {
      observer->fakeKey(sym, false);
    }
  };
  chord();
  // The callback is delivered while runUntil runs the event loop, so the count is checked inside
  // it.
  ASSERT_TRUE(quvo::async::runUntil([&] { return pressed == 1; }, 5000ms));
  // Caps Lock on (a tap toggles it).
  observer->fakeKey(XK_Caps_Lock, true);
  observer->fakeKey(XK_Caps_Lock, false);
  chord();
  ASSERT_TRUE(quvo::async::runUntil([&] { return pressed == 2; }, 5000ms));
  host->UngrabPanicKey();
  EXPECT_FALSE(host->panicGrabbed());
}

TEST_F(HostX11Test, PanicGrabHeldElsewhereFailsAndLeavesNothingGrabbed) {
  start();
  Display *other = observer->display();
  KeyCode x = XKeysymToKeycode(other, XK_x);
  Window root = observer->root();
  XGrabKey(other, x, ShiftMask | ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
  // The server must hold the observer's grab before the host tries the same combination, since the
  // later client is the one refused.
  XSync(other, False);
  EXPECT_FALSE(host->GrabPanicKey([] {}));
  EXPECT_FALSE(host->panicGrabbed());
  // The other three combinations are free again: the observer can take them all.
  XUngrabKey(other, x, ShiftMask | ControlMask | Mod1Mask, root);
  // A lambda passed as an Xlib error handler must capture nothing, so the flag is static. It is
  // cleared by hand because a static keeps its value if the test runs again in the same process.
  static bool grabError;
  grabError = false;
  auto previous = XSetErrorHandler([](Display *, XErrorEvent *) {
    grabError = true;
    return 0;
  });
  for (unsigned mods : {ShiftMask | ControlMask | Mod1Mask | LockMask,
                        ShiftMask | ControlMask | Mod1Mask | Mod2Mask,
                        ShiftMask | ControlMask | Mod1Mask | LockMask | Mod2Mask}) {
    XGrabKey(other, x, mods, root, True, GrabModeAsync, GrabModeAsync);
  }
  // Grab errors arrive asynchronously. The sync brings them in while the test's handler is still
  // installed; the handler is process-wide and is put back afterwards.
  XSync(other, False);
  XSetErrorHandler(previous);
  EXPECT_FALSE(grabError);
}

TEST(HostX11Open, RefusesAServerWithoutXTest) {
  // The server runs and accepts connections but lacks the extension, so a null result here comes
  // from the extension check, unlike the last case, where no server answers at all.
  PrivateXServer server("640x480x24", {"-extension", "XTEST"});
  ASSERT_TRUE(server.running());
  setenv("DISPLAY", server.name().c_str(), 1);
  EXPECT_EQ(HostX11::Open(), nullptr);
  PrivateXServer withXTest("640x480x24");
  setenv("DISPLAY", withXTest.name().c_str(), 1);
  EXPECT_NE(HostX11::Open(), nullptr);
  setenv("DISPLAY", ":65000", 1);
  EXPECT_EQ(HostX11::Open(), nullptr);
}

}  // namespace
}  // namespace quvo::host
