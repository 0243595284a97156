#pragma once
// An ask to share, answered by a real program: the test seeds a host and an admin of her
// workspace, the program signs in (enrolling its computer and keeping it reachable), and
// the admin asks from this test process with the app's own asking code and a real viewer
// engine. The fixture keeps that viewer, and looks at the program's screen between turns of
// this process's loop.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <functional>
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

namespace quvo::app::testing {

inline constexpr const char *kPassword = "correct horse battery";
// How often a wait that also runs this process's loop looks at the program's screen.
inline constexpr auto kLookEvery = std::chrono::milliseconds(100);

inline std::string digitsOf(const std::string &text) {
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
    (void)quvo::async::runUntil(
        [&] {
          for (auto &w : weak) {
            if (!w.expired()) return false;
          }
          return true;
        },
        quvo::async::Millis(10000));
    askerApi.reset();
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    TwoProgramTest::TearDown();
  }

  // A user through the server's test hook: its id, workspace and token.
  nlohmann::json seeded(const std::string &email, const std::string &name,
                        const std::string &workspaceId, const std::string &role) {
    nlohmann::json body{{"email", email}, {"name", name}, {"password", kPassword}};
    if (!workspaceId.empty()) {
      body["workspaceId"] = workspaceId;
      body["role"] = role;
    }
    const auto reply = http->call("POST", "/test/users", body);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body;
  }

  // The device of the signed-in program of `userId`, once it is online and takes asks.
  std::string waitForAskableDevice(const std::string &userId) {
    std::string deviceId;
    std::string seen;
    const bool online = quvo::async::runUntil(
        [&] {
          const auto state = http->call("GET", "/test/state");
          seen = state.raw;
          for (const nlohmann::json &d : state.body.value("devices", nlohmann::json::array())) {
            if (d.value("userId", "") == userId && d.value("shareRequests", false)) {
              deviceId = d.value("deviceId", "");
            }
          }
          return !deviceId.empty();
        },
        quvo::async::Millis(20000));
    EXPECT_TRUE(online) << "the program's device never came online for asks: " << seen;
    return deviceId;
  }

  // `asker` (a seeded user) asks the device to share, as the app asks; the session lands in
  // `attached` once the ask is answered, a failure in `failure`.
  void askFrom(const nlohmann::json &asker, const std::string &deviceId,
               std::optional<ShellSessionPtr> &attached) {
    askerApi = std::make_unique<Api>(server->baseUrl());
    askerApi->setToken(asker.value("token", ""));
    askerApi->setWorkspaceId(asker.value("workspaceId", ""));
    quvo::async::spawn(
        [](ShareAskTest &t, std::string device, std::optional<ShellSessionPtr> &out,
           std::exception_ptr &failed) -> quvo::async::Task<void> {
          try {
            out = co_await askToShare(*t.askerApi, std::move(device), {}, t.services());
          } catch (...) {
            failed = std::current_exception();
          }
        }(*this, deviceId, attached, failure));
  }

  // Runs this process's loop until `done` holds for what the program shows, looking at its
  // screen every so often; the last look when it never did.
  std::optional<Shown> runUntilShown(ProgramDriver &driver,
                                     const std::function<bool(const Shown &)> &done,
                                     std::chrono::milliseconds limit, Shown &last) {
    auto nextLook = std::chrono::steady_clock::now();
    std::optional<Shown> hit;
    (void)quvo::async::runUntil(
        [&] {
          if (failure) return true;
          if (std::chrono::steady_clock::now() < nextLook) return false;
          nextLook = std::chrono::steady_clock::now() + kLookEvery;
          last = driver.shown();
          if (done(last)) hit = last;
          return hit.has_value();
        },
        quvo::async::Millis(limit.count()));
    return hit;
  }

  // Hana signs in on `program` (the signed-in program enrols her computer and opens its
  // presence, saying it takes asks); then Sam, an admin of her workspace, asks it to share
  // from here, as the app asks.
  void signInAndAskAsSam(RunningProgram &program, std::optional<ShellSessionPtr> &attached) {
    const nlohmann::json hana = seeded("hana@example.com", "Hana", "", "");
    ASSERT_FALSE(HasFailure());
    const nlohmann::json sam =
        seeded("sam@example.com", "Sam", hana.value("workspaceId", ""), "admin");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(signIn(program, "hana@example.com", kPassword));
    const std::string deviceId = waitForAskableDevice(hana["user"].value("id", ""));
    ASSERT_FALSE(deviceId.empty());
    askFrom(sam, deviceId, attached);
  }

  // The program shows that the session ended: its Close, and no End session.
  void expectEndShown(ProgramDriver &driver) {
    Shown ended;
    EXPECT_TRUE(runUntilShown(
        driver, [](const Shown &s) { return s.hasButton("Close") && !s.hasButton("End session"); },
        std::chrono::seconds(15), ended))
        << ended.describe();
  }

  static std::string describe(const std::exception_ptr &e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception &error) {
      return error.what();
    }
  }

  // (public for the coroutine that asks)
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

  std::unique_ptr<Api> askerApi;

 protected:
  quvo::app::testing::FakeHostChannel native;
  std::vector<std::shared_ptr<RemoteSession>> sessions;
  std::shared_ptr<RemoteSession> viewerEngine;
  std::exception_ptr failure;
};

}  // namespace quvo::app::testing
