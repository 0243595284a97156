// Remote input end to end: a viewer engine controls a host engine through the real
// quvo-server and real webrtcbin peers on loopback; the host engine reaches the real desktop
// host (QuvoHost over the host method channel) on a private Xvfb, and an X client of the
// test sees what arrives there.

#include <glib-unix.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api.hpp"
#include "app/core/engine_host_channel.hpp"
#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "server/tests/server_harness.hpp"
// Last: it brings in Xlib, whose macros (Bool, None) clash with the names above.
#include "app/session/tests/desktop_e2e_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
namespace webrtc = quvo::webrtc;

using testing::kHeight;
using testing::kWidth;

json pointer(double x, double y, const char *phase) {
  return json{{"type", "input"}, {"action", "pointer"}, {"x", x}, {"y", y}, {"phase", phase}};
}

json key(const char *name, bool down) {
  return json{{"type", "input"}, {"action", "key"}, {"key", name}, {"down", down}};
}

class SessionInputEndToEnd : public testing::DesktopEndToEnd {
 protected:
  // Host and viewer connected, the code confirmed, and the viewer controlling the host.
  void connectAndControl() {
    ASSERT_NO_FATAL_FAILURE(startHosting());
    viewer = make(*viewerApi, false);
    ASSERT_NO_THROW(runUntilComplete(
        viewer->join(*hostSession->sessionCode(), *hostSession->passcode(), "Vera")));
    ASSERT_TRUE(waitFor([&] { return hostSession->status() == "Approval requested"; }));
    ASSERT_NO_THROW(runUntilComplete(hostSession->approve(true)));
    ASSERT_TRUE(waitFor([&] { return hostSession->approved() && viewer->approved(); }));

    ASSERT_NO_FATAL_FAILURE(shareAndConfirm());
    ASSERT_TRUE(waitFor([&] { return viewer->peerPlatform() == "linux"; }));
    grantControl();
  }

  void grantControl() {
    viewer->requestControl();
    ASSERT_TRUE(waitFor([&] { return hostSession->controlRequestPending(); }));
    ASSERT_NO_THROW(runUntilComplete(hostSession->answerControlRequest(true), Millis(10000)));
    ASSERT_TRUE(hostSession->control());
    ASSERT_TRUE(waitFor([&] { return viewer->canSendInput(); }));
  }

  // Sends a chat line after whatever went before and waits until the host has it: the
  // host handles "quvo" in order, so everything sent earlier has been handled by then.
  void barrier(const std::string &text) {
    const auto before = hostSession->chat().size();
    ASSERT_TRUE(viewer->message(text));
    ASSERT_TRUE(waitFor([&] { return hostSession->chat().size() > before; }));
  }

};

TEST_F(SessionInputEndToEnd, ClickAndTextReachTheHostOnlyWhileControlIsGranted) {
  ASSERT_NO_FATAL_FAILURE(connectAndControl());

  // A click at a quarter across and three quarters down lands on that pixel.
  const auto clicked = log->mark();
  viewer->send(pointer(0.25, 0.75, "move"));
  viewer->send(pointer(0.25, 0.75, "down"));
  viewer->send(pointer(0.25, 0.75, "up"));
  auto press = log->waitFor(clicked, [](const XEvent &e) { return e.type == ButtonPress; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xbutton.button, 1u);
  EXPECT_EQ(press->xbutton.x_root, kWidth / 4);
  EXPECT_EQ(press->xbutton.y_root, kHeight * 3 / 4);
  ASSERT_TRUE(log->waitFor(clicked, [](const XEvent &e) { return e.type == ButtonRelease; }));

  // Typed text arrives as those characters.
  log->typed();
  ASSERT_TRUE(viewer->sendText("Hi there!"));
  std::string typed;
  ASSERT_TRUE(waitFor([&] {
    typed += log->typed();
    return typed.size() >= 9;
  })) << typed;
  EXPECT_EQ(typed, "Hi there!");

  // Control taken back: the viewer can no longer send, and input that still arrives is
  // refused with nothing injected.
  ASSERT_NO_THROW(runUntilComplete(hostSession->setControl(false), Millis(10000)));
  EXPECT_FALSE(hostSession->control());
  ASSERT_TRUE(waitFor([&] { return !viewer->control(); }));
  EXPECT_FALSE(viewer->canSendInput());
  EXPECT_FALSE(viewer->sendText("no"));
  const auto presses = log->count(ButtonPress);
  const auto keys = log->count(KeyPress);
  viewer->send(pointer(0.5, 0.5, "down"));
  viewer->send(key("KeyQ", true));
  viewer->send(json{{"type", "input"}, {"action", "text"}, {"text", "late"}});
  barrier("after the revoke");
  XSync(observer->display(), False);
  log->read();
  EXPECT_EQ(log->count(ButtonPress), presses);
  EXPECT_EQ(log->count(KeyPress), keys);
  EXPECT_FALSE(hostSession->error());
}

TEST_F(SessionInputEndToEnd, EndingTheSessionReleasesHeldKeysAndButtons) {
  ASSERT_NO_FATAL_FAILURE(connectAndControl());
  const int shift = XKeysymToKeycode(observer->display(), XK_Shift_L);

  const auto pressed = log->mark();
  viewer->send(pointer(0.5, 0.5, "move"));
  viewer->send(pointer(0.5, 0.5, "down"));
  viewer->send(key("ShiftLeft", true));
  viewer->send(key("KeyA", true));
  ASSERT_TRUE(log->waitFor(pressed, [](const XEvent &e) { return e.type == ButtonPress; }));
  ASSERT_TRUE(log->waitFor(pressed, [&](const XEvent &e) {
    return e.type == KeyPress && e.xkey.keycode == static_cast<unsigned>(shift);
  }));
  ASSERT_TRUE(waitFor([&] { return quvo::host::testing::keyDown(observer->display(), shift); }));

  // The host's user ends the session: everything the viewer held is let go.
  const auto ending = log->mark();
  ASSERT_NO_THROW(runUntilComplete(hostSession->end(), Millis(15000)));
  EXPECT_TRUE(log->waitFor(ending, [](const XEvent &e) { return e.type == ButtonRelease; }));
  EXPECT_TRUE(log->waitFor(ending, [&](const XEvent &e) {
    return e.type == KeyRelease && e.xkey.keycode == static_cast<unsigned>(shift);
  }));
  EXPECT_TRUE(waitFor([&] { return !quvo::host::testing::keyDown(observer->display(), shift); }));
  const int a = XKeysymToKeycode(observer->display(), XK_a);
  EXPECT_FALSE(quvo::host::testing::keyDown(observer->display(), a));
  ASSERT_TRUE(waitFor([&] { return viewer->terminal(); }));
}

}  // namespace
}  // namespace quvo::app
