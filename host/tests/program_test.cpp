// The real quvo_remote in child processes: single instance, and held input released on
// SIGTERM. Each test gives the program its own X server and session bus.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace quvo::host
