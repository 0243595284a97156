// The real quvo_remote in child processes: single instance, held input released on
// SIGTERM, and the window's residency with and without a tray. Each test gives the program
// its own X server and session bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "host/tests/desktop_bus_mock.hpp"
#include "host/tests/process_fixture.hpp"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::host {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DesktopBusMock;
using testing::keyDown;
using testing::pollUntil;
using testing::PrivateSessionBus;
using testing::PrivateXServer;
using testing::XObserver;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<PrivateXServer>();
    ASSERT_TRUE(server->running());
    bus = std::make_unique<PrivateSessionBus>();
    ASSERT_FALSE(bus->address().empty());
    observer = std::make_unique<XObserver>(server->name());
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", server->name()},
            {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
            {"WAYLAND_DISPLAY", ""},
            {"XDG_SESSION_TYPE", ""},
            {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"}};
  }

  // The program's mapped top-level window, or 0.
  Window programWindow() {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(observer->display(), observer->root(), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char *name = nullptr;
        if (XGetWindowAttributes(observer->display(), children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(observer->display(), children[i], &name) &&
            name != nullptr) {
          if (std::string(name) == "Quvo Remote") found = children[i];
          XFree(name);
        }
      }
      if (children != nullptr) XFree(children);
    }
    return found;
  }

  // Whether `upper` is stacked above `lower` among the root's children.
  bool stackedAbove(Window upper, Window lower) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    int upperAt = -1, lowerAt = -1;
    if (XQueryTree(observer->display(), observer->root(), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {  // bottom to top
        if (children[i] == upper) upperAt = static_cast<int>(i);
        if (children[i] == lower) lowerAt = static_cast<int>(i);
      }
      if (children != nullptr) XFree(children);
    }
    return upperAt > lowerAt && lowerAt >= 0;
  }

  // Asks a window to close, as a window manager's close button does.
  void askToClose(Window window) {
    Display *display = observer->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
  }

  // Presses the panic hotkey on the program's display.
  void pressPanicKey() {
    for (auto sym : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x}) observer->fakeKey(sym, true);
    for (auto sym : {XK_x, XK_Shift_L, XK_Alt_L, XK_Control_L}) observer->fakeKey(sym, false);
  }

  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<PrivateSessionBus> bus;
  std::unique_ptr<XObserver> observer;
};

TEST_F(ProgramTest, SecondLaunchRaisesTheFirstWindowAndExitsZero) {
  ChildProcess first({QUVO_REMOTE_PATH}, env());
  Window window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = programWindow()) != 0; }, 15000ms))
      << "the window never showed";
  // Cover it with another window, then start the program again.
  Window cover = observer->createWindow(0, 0, 1920, 1080, false);
  XSync(observer->display(), False);
  ASSERT_TRUE(stackedAbove(cover, window));

  ChildProcess second({QUVO_REMOTE_PATH, "--ignored", "argument"}, env());
  auto status = second.waitExit(15000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(pollUntil([&] { return stackedAbove(window, cover); }, 5000ms))
      << "the first window was not raised";
  // Still the only program window, and the first program still runs.
  EXPECT_FALSE(first.waitExit(0ms).has_value());

  first.signal(SIGTERM);
  auto firstStatus = first.waitExit(10000ms);
  ASSERT_TRUE(firstStatus.has_value());
  EXPECT_EQ(*firstStatus, 0);
}

TEST_F(ProgramTest, SigtermReleasesHeldKeysAndLentKeycodes) {
  // A copy of quvo_remote beside a library that holds keys through the host channel.
  ChildProcess program({QUVO_HOLD_PROGRAM_PATH}, env());
  ASSERT_TRUE(program.waitForLine("held", 15000ms)) << "the stand-in application did not start";
  Display *display = observer->display();
  int shift = XKeysymToKeycode(display, XK_Shift_L);
  int z = XKeysymToKeycode(display, XK_z);
  EXPECT_TRUE(pollUntil([&] { return keyDown(display, shift) && keyDown(display, z); }));
  // The smiley went onto the highest keycode without symbols.
  int low = 0, high = 0;
  XDisplayKeycodes(display, &low, &high);
  int spare = 0;
  for (int code = high; code >= low && spare == 0; --code) {
    if (observer->keysymOf(code) == 0x100263A) spare = code;
  }
  ASSERT_NE(spare, 0);

  program.signal(SIGTERM);
  auto status = program.waitExit(10000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(keyDown(display, shift));
  EXPECT_FALSE(keyDown(display, z));
  EXPECT_EQ(observer->keysymOf(spare), static_cast<unsigned long>(NoSymbol));
}

TEST_F(ProgramTest, ResidentWithATrayHidesOnCloseUntilTheSessionEnds) {
  DesktopBusMock desktop(bus->address());
  ASSERT_TRUE(desktop.ownNotifications());
  ASSERT_TRUE(desktop.ownWatcher());
  // The stand-in application holds B, shares and stays resident.
  ChildProcess program({QUVO_SHELL_PROGRAM_PATH}, env());
  ASSERT_TRUE(program.waitForLine("update hotkey=1 tray=1", 15000ms));
  Window window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = programWindow()) != 0; }, 15000ms));
  const std::vector<std::string> menu = {"Sharing with Sam", "Stop sharing", "",
                                         "Open Quvo Remote"};
  auto menuLabels = [&] {
    std::vector<std::string> labels;
    for (const auto &entry : desktop.itemMenu()) labels.push_back(entry.label);
    return labels;
  };
  EXPECT_TRUE(DesktopBusMock::Await([&] { return menuLabels() == menu; }));
  EXPECT_EQ(desktop.itemProperty("IconName"), "quvo-tray-sharing");
  EXPECT_TRUE(desktop.notifies().empty());

  // Closing hides the window; the program goes on, and the tray's open item brings it back.
  askToClose(window);
  EXPECT_TRUE(pollUntil([&] { return programWindow() == 0; }));
  EXPECT_FALSE(program.waitExit(0ms).has_value());
  ASSERT_TRUE(desktop.clickMenu("Open Quvo Remote"));
  EXPECT_TRUE(pollUntil([&] { return programWindow() == window; }));

  // While hidden, the panic key lets go of held input and tells the application.
  askToClose(window);
  EXPECT_TRUE(pollUntil([&] { return programWindow() == 0; }));
  Display *display = observer->display();
  int b = XKeysymToKeycode(display, XK_b);
  EXPECT_TRUE(keyDown(display, b));
  pressPanicKey();
  EXPECT_TRUE(program.waitForLine("panic", 10000ms));
  EXPECT_TRUE(pollUntil([&] { return !keyDown(display, b); }));

  // The tray's stop item: the application ends the session, which is no longer resident,
  // so the window comes back and closing it ends the program.
  ASSERT_TRUE(desktop.clickMenu("Stop sharing"));
  EXPECT_TRUE(program.waitForLine("stop", 10000ms));
  EXPECT_TRUE(program.waitForLine("update hotkey=0 tray=1", 10000ms));
  EXPECT_TRUE(pollUntil([&] { return programWindow() == window; }));
  askToClose(window);
  auto status = program.waitExit(10000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

TEST_F(ProgramTest, ResidentWithoutATrayMinimisesAndKeepsALastingNotice) {
  DesktopBusMock desktop(bus->address());
  ASSERT_TRUE(desktop.ownNotifications());
  ChildProcess program({QUVO_SHELL_PROGRAM_PATH}, env());
  ASSERT_TRUE(program.waitForLine("update hotkey=1 tray=0", 15000ms));
  Window window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = programWindow()) != 0; }, 15000ms));
  ASSERT_TRUE(DesktopBusMock::Await([&] { return desktop.shown().size() == 1; }));
  std::uint32_t notice = desktop.shown()[0];
  EXPECT_EQ(desktop.notifies()[0].summary, "Your screen is being shared");

  // Closing asks the window manager to minimise the window, which stays.
  Display *display = observer->display();
  XSelectInput(display, observer->root(), SubstructureNotifyMask);
  XSync(display, False);
  Atom changeState = XInternAtom(display, "WM_CHANGE_STATE", False);
  askToClose(window);
  auto message = observer->waitFor([&](const XEvent &event) {
    return event.type == ClientMessage && event.xclient.message_type == changeState &&
           event.xclient.window == window;
  });
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->xclient.data.l[0], IconicState);
  EXPECT_FALSE(program.waitExit(0ms).has_value());
  EXPECT_EQ(programWindow(), window);

  // The notice's stop action ends the session; the notice goes, and a close now ends the
  // program.
  desktop.invokeAction(notice, "stop");
  EXPECT_TRUE(program.waitForLine("stop", 10000ms));
  EXPECT_TRUE(program.waitForLine("update hotkey=0 tray=0", 10000ms));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return desktop.shown().empty(); }));
  askToClose(window);
  auto status = program.waitExit(10000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace quvo::host
