// A session hosted on a Wayland desktop, for real: headless GNOME (mutter) with its desktop
// portal, PipeWire and a keyring, the real program on that desktop, and the app's own
// asking code with a viewer engine in this process. The program shares through the portal
// (whose consent dialog the test answers with mutter's own remote-desktop API, as a person
// would with the mouse), the viewer decodes frames of the Wayland screen that came through
// pipewiresrc, and its clicks and keys reach a window of the test's own on that display
// through the portal's remote-desktop session. Ending the session closes the portal's.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/two_program/share_ask_fixture.hpp"
#include "host/tests/mutter_fixture.hpp"
#include "host/tests/wayland_fixture.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app::testing {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::Task;
using quvo::host::testing::HeadlessMutter;
using quvo::host::testing::WaylandObserver;

// The desktop's one virtual monitor.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

class WaylandShareTest : public ShareAskTest {
 protected:
  // The program on the desktop: its display, bus and runtime folder (the keyring runs on
  // that bus already); its own HOME and configuration folders as always.
  RunningProgram &startOnDesktop(const std::string &name) {
    ProgramDesktop on;
    on.env = desktop->environment();
    on.env["GDK_BACKEND"] = "wayland";
    on.env["DISPLAY"] = "";
    return startProgram(name, &on);
  }

  // Sends one input message from the viewer until `arrived` sees its effect in the
  // observer (bounded): mutter drops the first events of a new virtual device.
  bool sendUntil(const std::vector<json> &messages, WaylandObserver &observer,
                 const std::vector<std::string> &lines) {
    for (int i = 0; i < 20; ++i) {
      for (const json &m : messages) viewerEngine->send(m);
      bool seen = false;
      (void)runUntil(
          [&] {
            // The observer is read between turns of this process's loop.
            seen = observer.waitForAny(lines, std::chrono::milliseconds(20)).has_value();
            return seen;
          },
          Millis(500));
      if (seen) return true;
    }
    return false;
  }

  void TearDown() override {
    // The desktop's last picture and its log stay in the build tree after a failure.
    if (HasFailure() && desktop) {
      const auto logs = std::filesystem::path(QUVO_BINARY_DIR) / "two_program_logs";
      std::filesystem::create_directories(logs);
      if (desktop->lastFrame()) desktop->lastFrame()->save(logs / "wayland-screen.ppm");
      std::cerr << "---- the desktop's log ----\n" << desktop->logTail() << "\n";
    }
    ShareAskTest::TearDown();
    desktop.reset();
  }

  std::unique_ptr<HeadlessMutter> desktop;
};

json pointer(const char *phase, double x, double y) {
  return json{{"type", "input"}, {"action", "pointer"}, {"phase", phase},
              {"x", x},          {"y", y},              {"button", 0}};
}

json key(const char *name, bool down) {
  return json{{"type", "input"}, {"action", "key"}, {"key", name}, {"down", down}};
}

TEST_F(WaylandShareTest, AWaylandHostSharesThroughThePortalAndTakesTheViewersInput) {
  desktop = std::make_unique<HeadlessMutter>(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(desktop->running()) << desktop->logTail();
  RunningProgram &host = startOnDesktop("host");
  ASSERT_TRUE(host.started()) << desktop->logTail();
  ProgramDriver &h = host.driver();
  std::optional<ShellSessionPtr> attached;
  signInAndAskAsSam(host, attached);
  ASSERT_FALSE(HasFailure());
  Shown last;
  ASSERT_TRUE(runUntilShown(
      h, [](const Shown &s) { return s.hasButton("Allow") && s.hasButton("Decline"); },
      std::chrono::seconds(20), last))
      << last.describe();
  ASSERT_TRUE(h.click("Allow", std::chrono::seconds(5)));

  // On Wayland the program says that the desktop will ask next, then the desktop's own
  // dialog asks: the test allows remote interaction there and shares.
  auto codeReady = [](const Shown &s) { return s.hasButton("It matches"); };
  auto portalNext = [](const Shown &s) {
    return s.hasText("Your desktop will ask next") && s.hasButton("Continue");
  };
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<Shown> hosting;
  while (!hosting && std::chrono::steady_clock::now() < deadline) {
    const auto look = runUntilShown(
        h,
        [&](const Shown &s) {
          // Once the desktop has been answered, only the security code is awaited: the
          // confirmation may still be listed while it closes.
          return codeReady(s) || (!answered && (s.hasButton("Share my screen") || portalNext(s)));
        },
        std::chrono::seconds(30), last);
    ASSERT_TRUE(look) << (failure ? "the ask failed: " + describe(failure) + "; " : "")
                      << last.describe();
    if (codeReady(*look)) {
      hosting = look;
    } else if (portalNext(*look)) {
      ASSERT_TRUE(h.click("Continue", std::chrono::seconds(5)));
      ASSERT_TRUE(desktop->allowRemoteDesktop()) << "the portal's dialog never showed";
      answered = true;
    } else {
      ASSERT_TRUE(h.click("Share my screen", std::chrono::seconds(5)));
    }
  }
  ASSERT_TRUE(answered);
  ASSERT_TRUE(hosting) << last.describe();
  ASSERT_TRUE(viewerEngine) << "the ask was allowed but no viewer joined";
  ASSERT_TRUE(runUntil(
      [&] { return viewerEngine->verification() && viewerEngine->verification()->code(); },
      Millis(15000)));
  EXPECT_EQ(digitsOf(*viewerEngine->verification()->code()),
            digitsOf(hosting->textAfter("Your helper will read you this number").value_or("")));
  ASSERT_TRUE(h.click("It matches", std::chrono::seconds(5)));

  // Sam sees the Wayland screen: frames of the virtual monitor's size, read by pipewiresrc
  // from the portal's stream and sent by the program.
  ASSERT_TRUE(runUntil(
      [&] {
        return failure || (attached.has_value() && viewerEngine->renderer() &&
                           viewerEngine->renderer()->framesShown() >= 3);
      },
      Millis(30000)))
      << "no picture; viewer: " << viewerEngine->status() << "; " << h.shown().describe();
  ASSERT_FALSE(failure) << describe(failure);
  EXPECT_EQ(viewerEngine->renderer()->videoWidth(), kScreenWidth);
  EXPECT_EQ(viewerEngine->renderer()->videoHeight(), kScreenHeight);

  // A window of the test's own covers the screen; Hana lets Sam control.
  WaylandObserver observer(desktop->socket(), {"--fullscreen"});
  ASSERT_TRUE(observer.waitForLine("ready 1280 720"));
  ASSERT_TRUE(h.click("Allow control"));
  ASSERT_TRUE(h.waitForText("Can use your mouse and keyboard"));
  ASSERT_TRUE(runUntil([&] { return viewerEngine->canSendInput(); }, Millis(15000)));

  // His click at a quarter of the height, half the width lands there on her display; his
  // key reaches the window with the keyboard focus.
  EXPECT_TRUE(sendUntil({pointer("move", 0.5, 0.25)}, observer,
                        {"ptr-enter 640 180", "ptr-motion 640 180"}))
      << "the pointer never reached the window";
  EXPECT_TRUE(sendUntil({pointer("down", 0.5, 0.25), pointer("up", 0.5, 0.25)}, observer,
                        {"ptr-button 272 1"}))
      << "no click reached the window";
  EXPECT_TRUE(sendUntil({key("KeyA", true), key("KeyA", false)}, observer, {"key 30 1"}))
      << "no key reached the window";

  // Ending the session stops the portal's: mutter keeps only the test's own session.
  const std::size_t during = desktop->remoteDesktopSessions().size();
  EXPECT_EQ(during, 2u);
  quvo::async::runUntilComplete((*attached)->end(), Millis(15000));
  EXPECT_TRUE(runUntil([&] { return desktop->remoteDesktopSessions().size() == 1; },
                       Millis(15000)))
      << "the portal's session outlived the session";
  expectEndShown(h);
}

}  // namespace
}  // namespace quvo::app::testing
