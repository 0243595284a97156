// An ask to share, answered by a real program. Hana's program signs in, which enrols her
// computer and keeps it reachable through presence. Sam, an admin of her workspace, asks that
// computer to share from this test process with the app's own asking code and a real viewer
// engine (this desktop build offers "Ask to share" only for phones, so no second program can
// ask). Hana's program shows the consent dialog, the test allows it there, her program hosts
// the session the server opened and shares its screen, and Sam's engine shows her picture.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/tests/two_program/share_ask_fixture.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app::testing {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;

// Hana's screen, as her program's X server was started.
constexpr int kHostWidth = 1920;
constexpr int kHostHeight = 1080;

TEST_F(ShareAskTest, AllowedAskOpensASessionAndTheAskerSeesTheScreen) {
  RunningProgram &host = startProgram("host");
  ASSERT_TRUE(host.started());
  ProgramDriver &h = host.driver();
  std::optional<ShellSessionPtr> attached;
  signInAndAskAsSam(host, attached);
  ASSERT_FALSE(HasFailure());

  // Hana's program shows whose ask it is, with the words of the ask, and she allows.
  Shown last;
  const auto dialog = runUntilShown(
      h,
      [](const Shown &s) {
        return s.hasText("Sam asks to see your screen") && s.hasButton("Allow") &&
               s.hasButton("Decline");
      },
      std::chrono::seconds(20), last);
  ASSERT_TRUE(dialog) << (failure ? "the ask failed: " + describe(failure) + "; " : "")
                      << last.describe();
  // Sam is not the computer's owner: the body names the asker's workspace first.
  EXPECT_TRUE(dialog->hasTextContaining(
      ". Choose what to share, then compare the security code with the helper before they can "
      "see your screen."))
      << dialog->describe();
  ASSERT_TRUE(h.click("Allow", std::chrono::seconds(5)));

  // The program hosts the session the server opened (with one screen it may still ask which
  // to share); Sam's poll sees the ask allowed and his engine joins. Hana's screen stays
  // private until she has compared the security code with the one Sam's engine derived.
  auto codeReady = [](const Shown &s) { return s.hasButton("It matches"); };
  auto hosting = runUntilShown(
      h, [&](const Shown &s) { return s.hasButton("Share my screen") || codeReady(s); },
      std::chrono::seconds(30), last);
  ASSERT_TRUE(hosting) << (failure ? "the ask failed: " + describe(failure) + "; " : "")
                       << last.describe();
  if (!codeReady(*hosting)) {
    ASSERT_TRUE(h.click("Share my screen", std::chrono::seconds(5)));
    hosting = runUntilShown(h, codeReady, std::chrono::seconds(30), last);
    ASSERT_TRUE(hosting) << (failure ? "the ask failed: " + describe(failure) + "; " : "")
                         << last.describe();
  }
  const std::string hostCode =
      digitsOf(hosting->textAfter("Your helper will read you this number").value_or(""));
  EXPECT_EQ(hostCode.size(), 6u) << hosting->describe();
  ASSERT_TRUE(viewerEngine) << "the ask was allowed but no viewer joined";
  ASSERT_TRUE(runUntil(
      [&] { return viewerEngine->verification() && viewerEngine->verification()->code(); },
      Millis(15000)));
  EXPECT_EQ(digitsOf(*viewerEngine->verification()->code()), hostCode);
  ASSERT_TRUE(h.click("It matches", std::chrono::seconds(5)));

  // Sam sees Hana's screen: decoded frames of her display's size.
  ASSERT_TRUE(runUntil(
      [&] {
        return failure || (attached.has_value() && viewerEngine && viewerEngine->renderer() &&
                           viewerEngine->renderer()->framesShown() >= 3);
      },
      Millis(30000)))
      << "no picture; viewer: " << (viewerEngine ? viewerEngine->status() : "none") << "; "
      << h.shown().describe();
  ASSERT_FALSE(failure) << describe(failure);
  ASSERT_TRUE(*attached) << "the ask ended without a session";
  EXPECT_EQ(viewerEngine->renderer()->videoWidth(), kHostWidth);
  EXPECT_EQ(viewerEngine->renderer()->videoHeight(), kHostHeight);
  EXPECT_TRUE((*attached)->connected());
  EXPECT_FALSE((*attached)->terminal());
  // Hana's program knows who watches.
  Shown watched;
  EXPECT_TRUE(runUntilShown(
      h, [](const Shown &s) { return s.hasText("Sam can see your screen"); },
      std::chrono::seconds(15), watched))
      << watched.describe();

  // Sam ends it; Hana's program shows the session's end.
  quvo::async::runUntilComplete((*attached)->end(), Millis(15000));
  expectEndShown(h);
}

}  // namespace
}  // namespace quvo::app::testing
