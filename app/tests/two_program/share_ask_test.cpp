// An ask to share, answered by a real program. Hana's program signs in, which enrols her
// computer and keeps it reachable through presence. Sam, an admin of her workspace, asks that
// computer to share from this test process with the app's own asking code and a real viewer
// engine (this desktop build offers "Ask to share" only for phones, so no second program can
// ask). Hana's program shows the consent dialog, the test allows it there, her program hosts
// the session the server opened and shares its screen, and Sam's engine shows her picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "app/sharing/share_ask.hpp"
#include "app/shell/remote_shell_session.hpp"
#include "app/tests/two_program/two_program_fixture.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app::testing {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::Task;

constexpr const char *kPassword = "correct horse battery";
// Hana's screen, as her program's X server was started.
constexpr int kHostWidth = 1920;
constexpr int kHostHeight = 1080;
// How often a wait that also runs this process's loop looks at the program's screen.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

std::string digitsOf(const std::string &text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](unsigned char c) { return std::isdigit(c) != 0; });
  return out;
}

class ShareAskTest : public TwoProgramTest {
 protected:
  void SetUp() override {
    TwoProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // The viewer engine of this process asks its native side about the desktop it runs on;
    // a viewer needs no more than these answers.
    NativeHost::reset();
    NativeHost::setChannel(&native);
    native.answerAsSharingDesktop();
  }

  void TearDown() override {
    viewerEngine.reset();
    for (auto &session : sessions) session->dispose();
    std::vector<std::weak_ptr<RemoteSession>> weak(sessions.begin(), sessions.end());
    sessions.clear();
    (void)runUntil(
        [&] {
          for (auto &w : weak) {
            if (!w.expired()) return false;
          }
          return true;
        },
        Millis(10000));
    askerApi.reset();
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    TwoProgramTest::TearDown();
  }

  // A user through the server's test hook: its id, workspace and token.
  json seeded(const std::string &email, const std::string &name, const std::string &workspaceId,
              const std::string &role) {
    json body{{"email", email}, {"name", name}, {"password", kPassword}};
    if (!workspaceId.empty()) {
      body["workspaceId"] = workspaceId;
      body["role"] = role;
    }
    const auto reply = http->call("POST", "/test/users", body);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body;
  }

  // Runs this process's loop until `done` holds for what the program shows, looking at its
  // screen every so often; the last look when it never did.
  std::optional<Shown> runUntilShown(ProgramDriver &driver,
                                     const std::function<bool(const Shown &)> &done,
                                     std::chrono::milliseconds limit, Shown &last) {
    auto nextLook = std::chrono::steady_clock::now();
    std::optional<Shown> hit;
    (void)runUntil(
        [&] {
          if (failure) return true;
          if (std::chrono::steady_clock::now() < nextLook) return false;
          nextLook = std::chrono::steady_clock::now() + kLookEvery;
          last = driver.shown();
          if (done(last)) hit = last;
          return hit.has_value();
        },
        Millis(limit.count()));
    return hit;
  }

  // (public for the coroutine the case spawns)
 public:
  // The app's own session engine; the viewer made for the ask is kept.
  SharingServices services() {
    SharingServices s;
    s.makeSession = [this](Api &api, bool hosting) -> ShellSessionPtr {
      // Its peer gathers its addresses as the program's own does, or the two would offer
      // each other candidates the other never tries.
      auto engine = RemoteSession::create(api, hosting, {}, {});
      sessions.push_back(engine);
      if (!hosting) viewerEngine = engine;
      return std::make_shared<RemoteShellSession>(engine);
    };
    return s;
  }

  static std::string describe(const std::exception_ptr &e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception &error) {
      return error.what();
    }
  }

  std::unique_ptr<Api> askerApi;

 protected:
  quvo::app::testing::FakeHostChannel native;
  std::vector<std::shared_ptr<RemoteSession>> sessions;
  std::shared_ptr<RemoteSession> viewerEngine;
  std::exception_ptr failure;
};

TEST_F(ShareAskTest, AllowedAskOpensASessionAndTheAskerSeesTheScreen) {
  const json hana = seeded("hana@example.com", "Hana", "", "");
  ASSERT_FALSE(HasFailure());
  const std::string workspaceId = hana.value("workspaceId", "");
  const std::string hanaId = hana["user"].value("id", "");
  const json sam = seeded("sam@example.com", "Sam", workspaceId, "admin");
  ASSERT_FALSE(HasFailure());

  RunningProgram &host = startProgram("host");
  ASSERT_TRUE(host.started());
  ProgramDriver &h = host.driver();
  ASSERT_TRUE(signIn(host, "hana@example.com", kPassword));

  // Signed in, the program enrols this computer and opens its presence, saying it takes asks.
  std::string deviceId;
  std::string seen;
  ASSERT_TRUE(runUntil(
      [&] {
        const auto state = http->call("GET", "/test/state");
        seen = state.raw;
        for (const json &d : state.body.value("devices", json::array())) {
          if (d.value("userId", "") == hanaId && d.value("shareRequests", false)) {
            deviceId = d.value("deviceId", "");
          }
        }
        return !deviceId.empty();
      },
      Millis(20000)))
      << "the program's device never came online for asks: " << seen;

  // Sam asks from here, as the app asks.
  askerApi = std::make_unique<Api>(server->baseUrl());
  askerApi->setToken(sam.value("token", ""));
  askerApi->setWorkspaceId(sam.value("workspaceId", ""));
  std::optional<ShellSessionPtr> attached;
  quvo::async::spawn([](ShareAskTest &t, std::string device, std::optional<ShellSessionPtr> &out,
                        std::exception_ptr &failed) -> Task<void> {
    try {
      out = co_await askToShare(*t.askerApi, std::move(device), {}, t.services());
    } catch (...) {
      failed = std::current_exception();
    }
  }(*this, deviceId, attached, failure));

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
  Shown ended;
  EXPECT_TRUE(runUntilShown(
      h, [](const Shown &s) { return s.hasButton("Close") && !s.hasButton("End session"); },
      std::chrono::seconds(15), ended))
      << ended.describe();
}

}  // namespace
}  // namespace quvo::app::testing
