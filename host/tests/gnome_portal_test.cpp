// The portal session against the real thing: headless GNOME (mutter) with
// xdg-desktop-portal-gnome, whose consent dialog the test answers through mutter's own
// remote-desktop API. The portal frame source reads the stream it hands out, and the
// portal's input reaches a window of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "host/host_portal.hpp"
#include "host/tests/mutter_fixture.hpp"
#include "host/tests/wayland_fixture.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/portal_frames.hpp"

namespace quvo::host {
namespace {

using testing::HeadlessMutter;
using testing::WaylandObserver;
using namespace std::chrono_literals;

class GnomePortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = std::make_unique<HeadlessMutter>();
    ASSERT_TRUE(desktop->running()) << desktop->logTail();
    // This process talks to the desktop's bus: the portal object connects to it.
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().c_str(), 1);
  }

  void TearDown() override {
    if (HasFailure() && desktop) {
      if (desktop->lastFrame()) {
        desktop->lastFrame()->save(std::string(QUVO_BINARY_DIR) + "/gnome-portal-screen.ppm");
      }
      std::cerr << "---- the desktop's log ----\n" << desktop->logTail() << "\n";
    }
    QuvoPortalFramesDetach();
    desktop.reset();
  }

  // Sends through `send` until the observer shows one of `lines` (bounded): mutter drops
  // the first events of a new virtual device.
  bool until(WaylandObserver &observer, const std::function<bool()> &send,
             const std::vector<std::string> &lines) {
    for (int i = 0; i < 20; ++i) {
      if (!send()) return false;
      if (observer.waitForAny(lines, 300ms)) return true;
    }
    return false;
  }

  std::unique_ptr<HeadlessMutter> desktop;
};

TEST_F(GnomePortalTest, ARemoteDesktopSessionSharesTheScreenAndTakesInput) {
  HostPortal portal;
  std::optional<PortalProbe> probe;
  portal.Probe([&](const PortalProbe &p) { probe = p; });
  ASSERT_TRUE(quvo::async::runUntil([&] { return probe.has_value(); }, 15000ms));
  EXPECT_TRUE(probe->screenCast);
  EXPECT_TRUE(probe->remoteDesktop);
  EXPECT_TRUE(probe->keyboard);
  EXPECT_TRUE(probe->pointer);
  EXPECT_EQ(portal.cursorMode(), 2u);

  std::optional<PortalStarted> started;
  portal.Start(true, {}, {}, [&](const PortalStarted &s) { started = s; });
  ASSERT_TRUE(desktop->allowRemoteDesktop()) << "the portal's dialog was not answered";
  ASSERT_TRUE(quvo::async::runUntil([&] { return started.has_value(); }, 15000ms));
  ASSERT_EQ(started->error, "") << started->message;
  EXPECT_TRUE(started->input);
  EXPECT_TRUE(started->text);
  EXPECT_EQ(started->width, 1280);
  EXPECT_EQ(started->height, 720);
  ASSERT_GE(started->pipewireFd, 0);

  // The frame source reads the stream the portal opened.
  ASSERT_TRUE(QuvoPortalFramesAttach(started->pipewireFd, started->streamNode));
  static std::atomic<int> ended{0};
  ended = 0;
  QuvoPortalFramesWatch([](void *) { ++ended; }, nullptr);
  static std::atomic<int> frames{0};
  frames = 0;
  const std::uint64_t id = QuvoPortalFramesSubscribe([](GstSample *, void *) { ++frames; },
                                                     nullptr, nullptr);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(quvo::async::runUntil([] { return frames > 0; }, 10000ms));
  int width = 0, height = 0;
  EXPECT_TRUE(QuvoPortalFramesSize(&width, &height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);

  // The portal's input reaches a window on the desktop.
  WaylandObserver observer(desktop->socket(), {"--fullscreen"});
  ASSERT_TRUE(observer.waitForLine("ready 1280 720"));
  EXPECT_TRUE(until(observer, [&] { return portal.PointerMove(0.5, 0.25); },
                    {"ptr-enter 640 180", "ptr-motion 640 180"}));
  EXPECT_TRUE(until(observer,
                    [&] { return portal.PointerButton(0, true) && portal.PointerButton(0, false); },
                    {"ptr-button 272 1"}));
  EXPECT_TRUE(until(observer, [&] { return portal.Key(30, true) && portal.Key(30, false); },
                    {"key 30 1"}));
  // Text goes as keysyms; mutter finds the key and the Shift itself. (It types nothing for
  // a character that its layout lacks, such as the euro sign on a US layout.)
  EXPECT_TRUE(until(observer, [&] { return portal.Text({'A'}); }, {"char A"}));

  // A still screen keeps sending (its last frame again), so the stream has not ended.
  const int before = frames;
  (void)quvo::async::runUntil([&] { return frames >= before + 3; }, 5000ms);
  EXPECT_GE(frames - before, 3) << "a still screen fell silent";
  EXPECT_EQ(ended, 0);
  QuvoPortalFramesUnsubscribe(id);

  // Stopping closes the portal's session: mutter keeps only the test's own, and the frame
  // source reports the end of its stream, once.
  EXPECT_EQ(desktop->remoteDesktopSessions().size(), 2u);
  portal.Stop();
  EXPECT_TRUE(quvo::async::runUntil(
      [&] { return desktop->remoteDesktopSessions().size() == 1; }, 10000ms));
  EXPECT_TRUE(quvo::async::runUntil([] { return ended > 0; }, 15000ms))
      << "the end of the stream was not reported";
  QuvoPortalFramesDetach();
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace quvo::host
