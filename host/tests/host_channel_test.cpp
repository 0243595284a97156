// The host method channel end to end: encoded calls from the application's end of the
// messenger to a real QuvoHost on private Xvfb servers.

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "host/evdev_keys.hpp"
#include "host/host_x11.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"
namespace {
// Named before Xlib turns "None" into a macro.
constexpr quvo::host::DesktopKind kNoDesktop = quvo::host::DesktopKind::None;
}  // namespace
// Xlib last: its macros (Bool, None) clash with the value types above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::host {
namespace {

using engine::MethodResult;
using engine::Value;
using Map = Value::Map;
using testing::PrivateXServer;
using testing::XObserver;
using namespace std::chrono_literals;

// A success that carries no value. Tests expect it from calls that only act, such as "release",
// and from lookups that find nothing, such as "displayIdentity" with an unknown source.
const MethodResult kNull = MethodResult::success();

MethodResult error(const std::string &code, const std::string &message) {
  return MethodResult::error(code, message);
}

// Sets the desktop environment variables for one host and puts them back afterwards.
class DesktopEnv {
 public:
  // A null argument unsets its variable instead of leaving it alone, so `DesktopEnv(nullptr)`
  // clears all three and the session the tests run in can't leak into the host. Build it before
  // `startHost()`, since the kind of desktop is read from these variables.
  DesktopEnv(const char *display, const char *wayland = nullptr, const char *session = nullptr) {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
      const char *v = getenv(name);
      // Copied into a string because a later setenv may invalidate the pointer from getenv. The
      // optional keeps "unset" apart from "set but empty", a difference that matters to desktop
      // detection.
      saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    set("XDG_SESSION_TYPE", session);
  }
  // Variables that were unset before are unset again, not left as empty strings. Locals in a loop
  // body are undone at the end of each pass, so the cases of a table can't affect one another.
  ~DesktopEnv() {
    for (auto &[name, value] : saved_) {
      set(name.c_str(), value ? value->c_str() : nullptr);
    }
  }

 private:
  static void set(const char *name, const char *value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Joins the two ends of one in-process messenger: `host` answers on one, `app` plays the
// application on the other. A test first sets the environment, through `startX11()` or its own
// `DesktopEnv`, then starts the host and talks to it through `call()` or `expectCall()`, which
// turn the main loop until the answer arrives.
class HostChannelTest : public ::testing::Test {
 protected:
  // A host for the desktop the environment describes.
  void startHost(GtkWindow *window = nullptr) {
    // The messenger comes first because the host and the application channel are both built on its
    // ends. It also has to outlive them, which is why `TearDown()` resets it last.
    messenger = std::make_unique<engine::Messenger>();
    host = std::make_unique<QuvoHost>(messenger->hostEnd(), window, nullptr);
    app = std::make_unique<engine::MethodChannel>(messenger->appEnd(), kChannel);
    // Takes calls in the other direction, from host to application. The name is recorded for the
    // test to look up, and the empty success lets the host finish its call.
    app->setMethodCallHandler([this](engine::MethodCall call, engine::MethodReply reply) {
      appCalls.push_back(call.method);
      reply.success();
    });
  }

  // A host on a private X server (screen size given), observed by a test client.
  void startX11(const std::string &screen = "1920x1080x24") {
    // The order matters: the server has to run before the observer can connect, and DISPLAY has to
    // name it before the host is created, or the host would open some other display or none.
    server = std::make_unique<PrivateXServer>(screen);
    ASSERT_TRUE(server->running());
    observer = std::make_unique<XObserver>(server->name());
    env = std::make_unique<DesktopEnv>(server->name().c_str());
    startHost();
    ASSERT_NE(host->x11(), nullptr);
  }

  // Both channel ends go before the messenger they use. Resetting an empty pointer does nothing,
  // so a test may drop `app` or `host` earlier itself, as the probe and title tests do.
  void TearDown() override {
    app.reset();
    host.reset();
    messenger.reset();
  }

  // Makes an asynchronous call look synchronous: the callback stores the answer while `runUntil`
  // turns the loop. With no answer inside the limit the test is marked failed and a TEST_TIMEOUT
  // error is returned, so the caller's comparison also fails instead of reading an empty optional.
  MethodResult call(const std::string &method, Value args = {},
                    std::chrono::milliseconds limit = 5000ms) {
    std::optional<MethodResult> result;
    app->invoke(method, std::move(args), [&](MethodResult r) { result = std::move(r); });
    EXPECT_TRUE(quvo::async::runUntil([&] { return result.has_value(); }, limit)) << method;
    return result.value_or(MethodResult::error("TEST_TIMEOUT", method));
  }

  void expectCall(const std::string &method, const Value &args, const MethodResult &expected) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(method, args), expected);
  }

  // Members are destroyed in reverse order of declaration, so the X server stays up until the
  // host, the environment override and the observer connection are gone. Keep it first.
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<XObserver> observer;
  std::unique_ptr<DesktopEnv> env;
  std::unique_ptr<engine::Messenger> messenger;
  std::unique_ptr<QuvoHost> host;
  std::unique_ptr<engine::MethodChannel> app;
  // Method names the host has called on the application, in order of arrival and without their
  // arguments. It fills only while the main loop turns.
  std::vector<std::string> appCalls;
};

// Builds the whole expected "capabilities" answer, so a key added to or dropped from the real one
// fails the comparison. The tray is fixed to false because no test here runs with one; an empty
// reason means nothing is missing.
Value capabilities(const char *sessionType, const char *capture, bool control, bool text,
                   bool displays, bool hotkey, const char *reason) {
  return Map{{"sessionType", sessionType}, {"capture", capture}, {"control", control},
             {"text", text},               {"displays", displays}, {"hotkey", hotkey},
             {"tray", false},              {"reasonCode", reason}};
}

// The expected "permissions" answer. `secureAttention` is false in every session tested here, so
// it isn't a parameter.
Value permissions(bool input, bool screen, bool text, const char *reason) {
  return Map{{"input", input},
             {"screen", screen},
             {"text", text},
             {"secureAttention", false},
             {"reasonCode", reason}};
}

// Only the two scroll entries follow whether input can be injected. The focus and clipboard
// entries are fixed to false or empty, so a host that gains one of them needs this expectation
// changed too.
Value sessionCapabilities(bool active) {
  return Map{{"horizontalScroll", active}, {"scrollTarget", active},
             {"editableFocus", false},      {"clipboardRevision", false},
             {"clipboardOwner", false},     {"clipboardRead", Value::List{}},
             {"clipboardWrite", Value::List{}}};
}

TEST_F(HostChannelTest, ReportsOnAnX11DesktopWithXTest) {
  startX11();
  EXPECT_EQ(host->kind(), DesktopKind::X11);
  // The map keeps its key order on the wire, so compare encoded-and-decoded values.
  expectCall("capabilities", {},
             MethodResult::success(capabilities("x11", "x11", true, true, false, true, "")));
  expectCall("permissions", {}, MethodResult::success(permissions(true, true, true, "")));
  expectCall("sessionCapabilities", {}, MethodResult::success(sessionCapabilities(true)));
  // Two RandR monitors make more than one display to choose from.
  observer->setMonitors({{0, 0, 960, 1080}, {960, 0, 960, 1080}});
  // The same running host is asked again and only `displays` changes, so the monitor list must be
  // looked up after start and not remembered from the first answer.
  expectCall("capabilities", {},
             MethodResult::success(capabilities("x11", "x11", true, true, true, true, "")));
}

TEST_F(HostChannelTest, ReportsNoXTest) {
  // The server is started here and not by `startX11()`, which passes on nothing but a screen size.
  // Without XTEST a client has no way to inject input through that extension.
  PrivateXServer noXTest("640x480x24", {"-extension", "XTEST"});
  ASSERT_TRUE(noXTest.running());
  DesktopEnv desktop(noXTest.name().c_str());
  startHost();
  // The session is still reported as x11, but capture goes to "none" together with control and
  // text: a session that can't be controlled isn't offered for capture either.
  expectCall("capabilities", {},
             MethodResult::success(capabilities("x11", "none", false, false, false, false, "no-xtest")));
  expectCall("permissions", {}, MethodResult::success(permissions(false, false, false, "no-xtest")));
  expectCall("sessionCapabilities", {}, MethodResult::success(sessionCapabilities(false)));
  expectCall("authorize", Map{{"enabled", true}},
             error("PERMISSION_REQUIRED", "Input is not available in this session."));
  // The refused "authorize" left input off, so this fails on the switch and not on the missing
  // extension.
  expectCall("input", Map{{"action", "text"}, {"text", "a"}},
             error("CONTROL_DISABLED", "The host has not enabled remote input."));
}

TEST_F(HostChannelTest, ReportsNoDisplay) {
  DesktopEnv desktop(nullptr);
  startHost();
  EXPECT_EQ(host->kind(), kNoDesktop);
  expectCall("capabilities", {},
             MethodResult::success(
                 capabilities("unknown", "none", false, false, false, false, "no-display")));
  expectCall("permissions", {},
             MethodResult::success(permissions(false, false, false, "no-display")));
  expectCall("authorize", Map{{"enabled", true}},
             error("PERMISSION_REQUIRED", "Input is not available in this session."));
  // Turning input off succeeds even where turning it on is refused, so an application can always
  // send it while cleaning up.
  expectCall("authorize", Map{{"enabled", false}}, kNull);
  // The action has neither phase nor position, yet the answer is CONTROL_DISABLED: the switch is
  // tested before the arguments.
  expectCall("input", Map{{"action", "pointer"}},
             error("CONTROL_DISABLED", "The host has not enabled remote input."));
  expectCall("foregroundTarget", {},
             MethodResult::success(Map{{"onApprovedDisplay", false}, {"windowId", 0}}));
  // Without a display the lookups answer null and the selection answers false. None of them is an
  // error, so callers must treat these values as "no such display".
  expectCall("displayIdentity", Map{{"sourceId", ""}}, kNull);
  expectCall("captureSize", Map{{"sourceId", ""}}, kNull);
  expectCall("selectDisplay", Map{{"sourceId", ""}}, MethodResult::success(false));
}

TEST_F(HostChannelTest, DesktopKindFollowsTheEnvironment) {
  // In the rows below null means the variable is unset and "" that it is set but empty. An empty
  // WAYLAND_DISPLAY doesn't count as Wayland, so DISPLAY decides; with DISPLAY empty or unset, the
  // session type decides, and "tty" matches no desktop.
  struct Case {
    const char *name;
    const char *display, *wayland, *session;
    DesktopKind kind;
  } cases[] = {
      {"wayland display", ":0", "wayland-0", nullptr, DesktopKind::Wayland},
      {"session type", nullptr, nullptr, "wayland", DesktopKind::Wayland},
      {"empty wayland display is X11", ":0", "", nullptr, DesktopKind::X11},
      {"empty DISPLAY is X11", "", nullptr, "x11", DesktopKind::X11},
      {"nothing", nullptr, nullptr, "tty", kNoDesktop},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DesktopEnv desktop(c.display, c.wayland, c.session);
    EXPECT_EQ(QuvoHost::DetectDesktopKind(), c.kind);
  }
}

TEST_F(HostChannelTest, WaylandWithoutAPortalReportsItMissing) {
  // WAYLAND_DISPLAY only has to be non-empty for the host to take the session for Wayland.
  DesktopEnv desktop(nullptr, "wayland-quvo-test");
  startHost();
  // Before any probe: all false.
  expectCall("permissions", {},
             MethodResult::success(permissions(false, false, false, "portal-missing")));
  // Two calls before a probe result: each gets its own answer.
  std::optional<MethodResult> first, second;
  // Neither call waits for the other, so both can be pending on the portal probe at once. A host
  // that kept a single pending reply would leave one of them unanswered and the wait below would
  // time out.
  app->invoke("capabilities", {}, [&](MethodResult r) { first = std::move(r); });
  app->invoke("capabilities", {}, [&](MethodResult r) { second = std::move(r); });
  ASSERT_TRUE(quvo::async::runUntil([&] { return first && second; }, 5000ms));
  auto expected = MethodResult::success(
      capabilities("wayland", "none", false, false, false, false, "portal-missing"));
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(*second, expected);
  // The code is the same as for an X11 session but the message differs: here the desktop lacks the
  // portal, there the session doesn't use it.
  expectCall("portal.start", {},
             error("PORTAL_UNAVAILABLE", "The desktop has no ScreenCast portal."));
  expectCall("input", Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}},
             error("CONTROL_DISABLED", "The host has not enabled remote input."));
}

TEST_F(HostChannelTest, AProbeAnsweredAfterTheHostIsGoneIsDropped) {
  DesktopEnv desktop(nullptr, "wayland-quvo-test");
  startHost();
  std::optional<MethodResult> answer;
  app->invoke("capabilities", {}, [&](MethodResult r) { answer = std::move(r); });
  // Let the call reach the host, then take the host away before the probe reports.
  ASSERT_TRUE(quvo::async::runUntil([&] { return messenger->queued() == 0; }, 2000ms));
  // Only the host goes; the messenger and the application's end stay. The pending call must still
  // be answered, with something other than success, or the application would wait forever.
  host.reset();
  ASSERT_TRUE(quvo::async::runUntil([&] { return answer.has_value(); }, 2000ms));
  EXPECT_FALSE(answer->isSuccess());
}

TEST_F(HostChannelTest, RowsWithoutTheirBackEndAnswerAsAbsent) {
  startX11();
  // Two kinds of absence are told apart. Names the host doesn't know, including the wrongly
  // capitalised "Capabilities" and the empty name, answer "not implemented". Known methods whose
  // back end is absent answer in their usual form: null, false or their own error. The fullscreen
  // and title rows also show that a host without a window accepts those calls.
  struct Case {
    const char *method;
    Value args;
    MethodResult expected;
  } cases[] = {
      {"sessionFocus", {}, kNull},
      {"requestHostPermissions", {}, MethodResult::notImplemented()},
      {"Capabilities", {}, MethodResult::notImplemented()},
      {"", {}, MethodResult::notImplemented()},
      {"portal.start", {}, error("PORTAL_UNAVAILABLE", "This session does not use the portal.")},
      {"portal.stop", {}, kNull},
      {"sessionClipboardRead", Map{{"formats", Value::List{"text/plain"}}}, kNull},
      {"sessionClipboardWrite", Map{{"format", "text/plain"}, {"text", "x"}},
       MethodResult::success(false)},
      {"shell.notify", Map{{"title", "t"}, {"body", "b"}}, kNull},
      {"shell.title", Map{{"title", ""}}, kNull},
      {"fullscreen", Map{{"enabled", false}}, kNull},
      {"fullscreen", Map{{"enabled", true}}, kNull},
      {"shell.update", Map{{"active", false}},
       MethodResult::success(Map{{"hotkey", false}, {"tray", false}})},
  };
  for (const auto &c : cases) {
    expectCall(c.method, c.args, c.expected);
  }
}

TEST_F(HostChannelTest, InputIsCheckedInOrder) {
  startX11();
  Map key{{"action", "key"}, {"key", "KeyA"}, {"down", true}};
  // Off: refused before any argument is looked at.
  expectCall("input", Value("not a map"),
             error("CONTROL_DISABLED", "The host has not enabled remote input."));
  expectCall("authorize", Map{{"enabled", true}}, kNull);
  EXPECT_TRUE(host->inputEnabled());
  // Positions are fractions of the display from 0 to 1, so an x of 2 is refused and not clamped to
  // the edge.
  expectCall("input", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 2}, {"y", 0}},
             error("INPUT_REJECTED", "Invalid or unsupported input."));
  // Nothing has the focus: guarded key and text actions are refused, pointer ones are not.
  Map guardedKey = key;
  // `key` was copied first, so the guard is added to the copy only.
  guardedKey.set("guardForeground", true);
  expectCall("input", guardedKey,
             error("UNSEEN_WINDOW", "The keyboard focus is not on the shared screen."));
  expectCall("input", Map{{"action", "text"}, {"text", "a"}, {"guardForeground", true}},
             error("UNSEEN_WINDOW", "The keyboard focus is not on the shared screen."));
  expectCall("input",
             Map{{"action", "pointer"}, {"phase", "move"}, {"x", 0.5}, {"y", 0.5},
                 {"guardForeground", true}},
             kNull);
  expectCall("input",
             Map{{"action", "scroll"}, {"delta", 40}, {"guardForeground", true}}, kNull);
  // With a focused window on the shared display the guard lets keys through.
  Window window = observer->createWindow(100, 100, 400, 300);
  // The window id is the X window id itself, widened to 64 bits to match the integer type of the
  // wire value.
  expectCall("foregroundTarget", {},
             MethodResult::success(
                 Map{{"onApprovedDisplay", true}, {"windowId", static_cast<std::int64_t>(window)}}));
  expectCall("input", guardedKey, kNull);
  // Lets go of the key that the guarded press above left held, so the release steps that follow
  // start with nothing down.
  expectCall("input", Map{{"action", "key"}, {"key", "KeyA"}, {"down", false}}, kNull);
  // "releaseInput" keeps input on, "release" and "authorize" false turn it off.
  expectCall("releaseInput", {}, kNull);
  EXPECT_TRUE(host->inputEnabled());
  expectCall("release", {}, kNull);
  EXPECT_FALSE(host->inputEnabled());
  expectCall("authorize", Map{{"enabled", true}}, kNull);
  expectCall("authorize", Map{{"enabled", false}}, kNull);
  EXPECT_FALSE(host->inputEnabled());
  expectCall("authorize", Map{{"enabled", true}}, kNull);
  // Stopping the portal switches input off in an X11 session as well, although "portal.start" is
  // refused there.
  expectCall("portal.stop", {}, kNull);
  EXPECT_FALSE(host->inputEnabled());
}

TEST_F(HostChannelTest, PointerMovesLandOnTheSelectedMonitor) {
  startX11("3840x1080x24");
  // A monitor is chosen by the number of its name atom written in decimal, so the source ids come
  // from the atoms returned here.
  auto atoms = observer->setMonitors({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}});
  std::string second = std::to_string(atoms[1]);
  // The identity joins the monitor's name with its x, y, width and height, so it changes when the
  // monitor is moved or resized.
  expectCall("displayIdentity", Map{{"sourceId", second}},
             MethodResult::success("QUVO-2:1920,0,1920,1080"));
  expectCall("displayIdentity", Map{{"sourceId", "424242"}}, kNull);
  expectCall("captureSize", Map{{"sourceId", second}},
             MethodResult::success(Map{{"width", 1920}, {"height", 1080}}));
  expectCall("captureSize", Map{{"sourceId", "424242"}}, kNull);
  expectCall("selectDisplay", Map{{"sourceId", "424242"}}, MethodResult::success(false));
  expectCall("selectDisplay", Map{{"sourceId", second}}, MethodResult::success(true));
  expectCall("authorize", Map{{"enabled", true}}, kNull);
  // Fractions are relative to the selected monitor and then shifted by its origin, 1920,0. An x of
  // 0.5 lands on 1920 + 960 = 2880 and a y of 0.25 on 270. An x of 1 must give the last column,
  // 1920 + 1919 = 3839, since 3840 would be outside the screen.
  struct Case {
    double x, y;
    int px, py;
  } cases[] = {{0, 0, 1920, 0}, {1, 1, 3839, 1079}, {0.5, 0.25, 2880, 270}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.x));
    expectCall("input", Map{{"action", "pointer"}, {"phase", "move"}, {"x", c.x}, {"y", c.y}},
               kNull);
    // No case expects -1, so a position that was never filled in can't pass for a match.
    int x = -1, y = -1;
    observer->waitPointer(c.px, c.py, x, y);
    EXPECT_EQ(x, c.px);
    EXPECT_EQ(y, c.py);
  }
}

TEST_F(HostChannelTest, InjectedInputReachesAFocusedWindow) {
  startX11();
  // The window covers the whole screen, so pointer events at any position are delivered to it.
  Window window = observer->createWindow(0, 0, 1920, 1080);
  expectCall("authorize", Map{{"enabled", true}}, kNull);

  expectCall("input",
             Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0.5}, {"y", 0.5}, {"button", 1}},
             kNull);
  auto press = observer->waitFor([](const XEvent &e) { return e.type == ButtonPress; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xbutton.window, window);
  // Button numbers differ between the two sides: 1 in the call is the right button, which X
  // numbers 3. Button 0 is the left one, X button 1, as the release test shows.
  EXPECT_EQ(press->xbutton.button, 3u);
  EXPECT_EQ(press->xbutton.x_root, 960);
  expectCall("input",
             Map{{"action", "pointer"}, {"phase", "up"}, {"x", 0.5}, {"y", 0.5}, {"button", 1}},
             kNull);
  ASSERT_TRUE(observer->waitFor([](const XEvent &e) { return e.type == ButtonRelease; }));

  // Wheel: a discrete -120 is three clicks up, a horizontal 40 one click right.
  expectCall("input", Map{{"action", "scroll"}, {"delta", -120}, {"deltaX", 40}}, kNull);
  // X reports wheel movement as button clicks: 4 is up and 7 is right. One click stands for 40
  // units, so -120 gives three presses of 4 and 40 gives one of 7, the vertical ones first.
  // Releases are left out of the list.
  std::vector<unsigned> clicks;
  for (auto &e : observer->drain(200ms)) {
    if (e.type == ButtonPress) clicks.push_back(e.xbutton.button);
  }
  EXPECT_EQ(clicks, (std::vector<unsigned>{4, 4, 4, 7}));

  // Keys and text, including a character the keymap lacks.
  expectCall("input", Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}}, kNull);
  expectCall("input", Map{{"action", "key"}, {"key", "KeyA"}, {"down", false}}, kNull);
  expectCall("input", Map{{"action", "text"}, {"text", "Hé☺"}}, kNull);
  std::vector<unsigned long> typed;
  for (auto &e : observer->drain(300ms)) {
    if (e.type == KeyPress) typed.push_back(observer->keysymOf(static_cast<int>(e.xkey.keycode)));
  }
  // Keys are compared by the unshifted symbol of their keycode, so "H" shows up as Shift and then
  // h. The last value is the X keysym for a Unicode character, 0x1000000 plus the code point:
  // U+263A gives 0x100263A.
  EXPECT_EQ(typed, (std::vector<unsigned long>{XK_a, XK_Shift_L, XK_h, XK_eacute, 0x100263A}));
}

using testing::keyDown;
using testing::pollUntil;

// Asks the server for the pointer state and keeps only the mask. That mask holds modifier keys as
// well as buttons, so callers have to test the button bit and not compare the whole value.
unsigned buttonMask(XObserver &observer) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(observer.display(), observer.root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return mask;
}

TEST_F(HostChannelTest, ReleaseLetsGoOfEveryHeldKeyAndButton) {
  startX11();
  expectCall("authorize", Map{{"enabled", true}}, kNull);
  for (const char *name : {"ShiftLeft", "ControlLeft", "KeyZ"}) {
    expectCall("input", Map{{"action", "key"}, {"key", name}, {"down", true}}, kNull);
  }
  expectCall("input",
             Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0.1}, {"y", 0.1}, {"button", 0}},
             kNull);
  // X keycodes are the evdev codes plus 8: Z is 44 in evdev and 52 in X.
  int shift = EvdevKeyCode("ShiftLeft") + 8, control = EvdevKeyCode("ControlLeft") + 8,
      z = EvdevKeyCode("KeyZ") + 8;
  for (int code : {shift, control, z}) {
    // Polled because the host and the observer use separate connections: the host's answer doesn't
    // promise that the observer already sees the new key state.
    EXPECT_TRUE(pollUntil([&] { return keyDown(observer->display(), code); }));
  }
  EXPECT_TRUE(pollUntil([&] { return (buttonMask(*observer) & Button1Mask) != 0; }));
  // Three and not four: the held mouse button isn't counted among the keys.
  EXPECT_EQ(host->input().heldKeys().size(), 3u);
  // Taken before the release so that the check below can show that letting go moved the counter
  // on.
  auto generation = host->input().generation();

  expectCall("release", {}, kNull);
  for (int code : {shift, control, z}) {
    EXPECT_TRUE(pollUntil([&] { return !keyDown(observer->display(), code); }));
  }
  EXPECT_TRUE(pollUntil([&] { return (buttonMask(*observer) & Button1Mask) == 0; }));
  EXPECT_TRUE(host->input().heldKeys().empty());
  EXPECT_GT(host->input().generation(), generation);
  expectCall("input", Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}},
             error("CONTROL_DISABLED", "The host has not enabled remote input."));
}

TEST_F(HostChannelTest, PanicHotkeyTakesControlAwayAndTellsTheApplication) {
  startX11();
  expectCall("shell.update", Map{{"active", true}, {"visible", true}},
             MethodResult::success(Map{{"hotkey", true}, {"tray", false}}));
  expectCall("authorize", Map{{"enabled", true}}, kNull);
  // Leaves a key held by remote input, so that the panic has something to let go of.
  expectCall("input", Map{{"action", "key"}, {"key", "KeyB"}, {"down", true}}, kNull);
  // The modifiers go down before x because a key grab matches on the modifiers already held when
  // its key is pressed. They are let go in reverse order.
  for (auto sym : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x}) observer->fakeKey(sym, true);
  for (auto sym : {XK_x, XK_Shift_L, XK_Alt_L, XK_Control_L}) observer->fakeKey(sym, false);
  // The host's call arrives through the messenger, so the loop must turn before the name can
  // appear in `appCalls`.
  ASSERT_TRUE(quvo::async::runUntil(
      [&] { return std::find(appCalls.begin(), appCalls.end(), "shell.panic") != appCalls.end(); },
      5000ms));
  EXPECT_FALSE(host->inputEnabled());
  int b = EvdevKeyCode("KeyB") + 8;
  EXPECT_TRUE(pollUntil([&] { return !keyDown(observer->display(), b); }));
  // Sharing ends: the grab goes.
  expectCall("shell.update", Map{{"active", false}},
             MethodResult::success(Map{{"hotkey", false}, {"tray", false}}));
  EXPECT_FALSE(host->x11()->panicGrabbed());
}

TEST_F(HostChannelTest, TitleChangesTheWindowAndItsHeaderBar) {
  // GTK stays on its display for the whole process, so it uses the test session's display
  // rather than a private server that goes away with the test.
  if (getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) {
    GTEST_SKIP() << "needs the test session's display";
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *bar = gtk_header_bar_new();
  gtk_window_set_titlebar(GTK_WINDOW(window), bar);
  gtk_window_set_title(GTK_WINDOW(window), "Quvo Remote");
  startHost(GTK_WINDOW(window));
  expectCall("shell.title", Map{{"title", "Sharing — Quvo Remote"}}, kNull);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Sharing — Quvo Remote");
  EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "Sharing — Quvo Remote");
  // An empty title and one that isn't text both answer null, but the window and its bar keep the
  // last good title.
  expectCall("shell.title", Map{{"title", ""}}, kNull);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Sharing — Quvo Remote");
  expectCall("shell.title", Map{{"title", 5}}, kNull);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Sharing — Quvo Remote");
  // The host was given this window, so it has to be gone before the window is destroyed; leaving
  // that to `TearDown()` would be too late.
  app.reset();
  host.reset();
  gtk_widget_destroy(window);
}

// ---- audio server ----

TEST_F(HostChannelTest, AudioServerAnswersWithoutStoppingTheLoop) {
  DesktopEnv desktop(nullptr);
  // A socket that accepts connections and never speaks: the check has to give up at 2 s.
  char dir[] = "/tmp/quvo-pulse-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/native";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  // Nothing ever calls accept: the kernel completes the connection from the listen backlog, so the
  // client is connected and then hears nothing.
  ASSERT_EQ(listen(listener, 4), 0);
  std::string server = "unix:" + path;
  // Set before the host starts, so that its check goes to the silent socket and not to a sound
  // server of the session.
  setenv("PULSE_SERVER", server.c_str(), 1);
  startHost();

  std::optional<MethodResult> answer;
  int ticks = 0;
  // Counts turns of the main loop while the check is pending. Two seconds allow about 40 ticks of
  // 50 ms; the test asks for 25 to leave room for a slow machine, while a blocked loop would give
  // almost none.
  guint tick = g_timeout_add(50, [](gpointer t) -> gboolean { ++*static_cast<int *>(t); return G_SOURCE_CONTINUE; }, &ticks);
  auto started = std::chrono::steady_clock::now();
  app->invoke("audioServer", {}, [&](MethodResult r) { answer = std::move(r); });
  ASSERT_TRUE(quvo::async::runUntil([&] { return answer.has_value(); }, 4000ms));
  auto waited = std::chrono::steady_clock::now() - started;
  // The timer writes to the local `ticks`, so it must be removed before the test returns.
  g_source_remove(tick);
  EXPECT_EQ(*answer, MethodResult::success(false));
  // The lower bound shows that the check really waited for its 2 s limit and didn't fail early;
  // both bounds leave some slack around it.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 3000ms);
  // The loop kept turning the whole time (a 50 ms timer fired throughout).
  EXPECT_GE(ticks, 25);

  // No server at that address at all: false at once.
  close(listener);
  // The socket file has to go first, since rmdir only removes an empty directory.
  unlink(path.c_str());
  rmdir(dir);
  expectCall("audioServer", {}, MethodResult::success(false));
  unsetenv("PULSE_SERVER");
}

TEST_F(HostChannelTest, AudioServerFindsTheSessionServer) {
  if (getenv("QUVO_TEST_ROOT") == nullptr) {
    GTEST_SKIP() << "needs the PulseAudio server of scripts/test-session.sh";
  }
  DesktopEnv desktop(nullptr);
  startHost();
  expectCall("audioServer", {}, MethodResult::success(true));
}

// ---- vault ----

TEST_F(HostChannelTest, VaultRefusesBadKeysAndValues) {
  DesktopEnv desktop(nullptr);
  startHost();
  // The longest key allowed is 512 bytes, so these two sit on either side of the limit. For values
  // the limit is 1024 bytes: 1025 is refused here and 1024 is stored in the round trip below.
  std::string key512(512, 'k'), key513(513, 'k');
  auto badKey = error("INVALID_KEY", "Invalid secure key");
  auto badValue = error("INVALID_VALUE", "Invalid secure value");
  // The key is checked before the method name: "vault.list" with an empty key answers INVALID_KEY,
  // and only with a good key is it found to be not implemented. A missing key, one that isn't text
  // and arguments that aren't a map all count as a bad key.
  struct Case {
    const char *name;
    const char *method;
    Value args;
    MethodResult expected;
  } cases[] = {
      {"read empty key", "vault.read", Map{{"key", ""}}, badKey},
      {"read missing key", "vault.read", Map{}, badKey},
      {"read key not text", "vault.read", Map{{"key", 5}}, badKey},
      {"read 513-byte key", "vault.read", Map{{"key", key513}}, badKey},
      {"args not a map", "vault.read", Value("quvo.token"), badKey},
      {"write empty key", "vault.write", Map{{"key", ""}, {"value", "v"}}, badKey},
      {"write 1025-byte value", "vault.write",
       Map{{"key", "quvo.test"}, {"value", std::string(1025, 'v')}}, badValue},
      {"write missing value", "vault.write", Map{{"key", "quvo.test"}}, badValue},
      {"write value not text", "vault.write", Map{{"key", "quvo.test"}, {"value", 7}}, badValue},
      {"write null value", "vault.write", Map{{"key", "quvo.test"}, {"value", nullptr}}, badValue},
      {"delete empty key", "vault.delete", Map{{"key", ""}}, badKey},
      {"other name, bad key", "vault.list", Map{{"key", ""}}, badKey},
      {"other name, good key", "vault.list", Map{{"key", key512}},
       MethodResult::notImplemented()},
      {"prefix only, good key", "vault.", Map{{"key", "k"}}, MethodResult::notImplemented()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.method, c.args), c.expected);
  }
}

TEST_F(HostChannelTest, VaultRoundTripThroughTheKeyring) {
  if (getenv("QUVO_TEST_ROOT") == nullptr) {
    GTEST_SKIP() << "needs the unlocked keyring of scripts/test-session.sh";
  }
  DesktopEnv desktop(nullptr);
  startHost();
  // The process id keeps the key apart from entries left in the keyring by other runs, because the
  // first read expects to find nothing.
  std::string key = "quvo.token.http://127.0.0.1:" + std::to_string(getpid());
  std::string key512(512, 'q');
  std::string value1024(1024, 'v');
  expectCall("vault.read", Map{{"key", key}}, kNull);
  expectCall("vault.write", Map{{"key", key}, {"value", "sekrit-مرحبا"}}, kNull);
  expectCall("vault.read", Map{{"key", key}}, MethodResult::success("sekrit-مرحبا"));
  // Replaced, not added.
  expectCall("vault.write", Map{{"key", key}, {"value", ""}}, kNull);
  // An empty string is a real value: it reads back as "", while an absent key reads back as null.
  expectCall("vault.read", Map{{"key", key}}, MethodResult::success(""));
  expectCall("vault.write", Map{{"key", key512}, {"value", value1024}}, kNull);
  expectCall("vault.read", Map{{"key", key512}}, MethodResult::success(value1024));
  expectCall("vault.delete", Map{{"key", key}}, kNull);
  expectCall("vault.delete", Map{{"key", key512}}, kNull);
  expectCall("vault.read", Map{{"key", key}}, kNull);
  // Deleting what is not there is fine.
  expectCall("vault.delete", Map{{"key", key}}, kNull);
}

// Runs in a child process whose session bus has no keyring (see the test below).
TEST_F(HostChannelTest, VaultUnavailableChild) {
  if (getenv("QUVO_VAULT_CHILD") == nullptr) {
    GTEST_SKIP() << "runs only as the child of VaultErrorWhenTheKeyringIsUnavailable";
  }
  DesktopEnv desktop(nullptr);
  startHost();
  auto vaultError =
      error("VAULT_ERROR", "The keyring (Secret Service) is not available or is locked.");
  // Key and value are within the limits, so the error can only come from the keyring and not from
  // the argument checks.
  expectCall("vault.read", Map{{"key", "quvo.token.x"}}, vaultError);
  expectCall("vault.write", Map{{"key", "quvo.token.x"}, {"value", "v"}}, vaultError);
  expectCall("vault.delete", Map{{"key", "quvo.token.x"}}, vaultError);
}

TEST_F(HostChannelTest, VaultErrorWhenTheKeyringIsUnavailable) {
  // libsecret keeps one bus connection per process, so the unavailable keyring gets a
  // process of its own: this test binary, filtered to the child case.
  std::string self = g_file_read_link("/proc/self/exe", nullptr);
  const char *argv[] = {self.c_str(), "--gtest_filter=HostChannelTest.VaultUnavailableChild",
                        nullptr};
  gchar **envp = g_get_environ();
  // Works on a copy of the environment, so this process keeps its own bus address. Each call takes
  // over the list it is given and returns the new one, so the result must be assigned back.
  envp = g_environ_setenv(envp, "QUVO_VAULT_CHILD", "1", TRUE);
  envp = g_environ_setenv(envp, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quvo-bus",
                          TRUE);
  gchar *out = nullptr;
  gint status = 0;
  GError *spawnError = nullptr;
  // Waits for the child to end. Its standard output is captured for the checks below, while its
  // standard error goes straight to that of this process.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar **>(argv), envp, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, nullptr, &status, &spawnError));
  g_strfreev(envp);
  std::string output = out != nullptr ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  // The exit status isn't enough: a skipped test also exits with 0. Asking for one passed test
  // shows that the child case really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace quvo::host
