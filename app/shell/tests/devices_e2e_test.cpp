// Anytime access against the real quvo-server with real engines and real webrtcbin peers on
// loopback: a granted connect and a view-only preview from the Devices page's operations.
// This build has no hosting side of anytime access, so the test plays the host's service
// through the server's test hooks (it accepts the request) and attaches a host engine to
// the session the server opened, sharing this X display.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/core/api.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "app/sharing/unattended.hpp"
#include "app/shell/remote_shell_session.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "platform/webrtc/video_renderer.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
namespace webrtc = quvo::webrtc;

class AnytimeAccessEndToEnd : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) {
      GTEST_SKIP() << "needs an X display to share";
    }
    ServerTest::SetUp();
    NativeHost::reset();
    NativeHost::setChannel(&host);
    host.answerAsSharingDesktop();

    vera = seedUser("vera@example.com", "Vera");
    // The other platform's computer: an anytime-access host in Vera's workspace that lets
    // her connect and preview.
    auto seeded = http->call("POST", "/test/unattended/hosts",
                             json{{"workspaceId", vera.workspaceId},
                                  {"device", kHostDevice},
                                  {"name", "Reception PC"},
                                  {"platform", "windows"},
                                  {"owner", vera.userId},
                                  {"online", true},
                                  {"preview", true}});
    ASSERT_EQ(seeded.status, 200) << seeded.raw;
    auto granted = http->call("POST", "/test/unattended/grants",
                              json{{"device", kHostDevice},
                                   {"user_id", vera.userId},
                                   {"expires", 4'000'000'000'000},
                                   {"reboot", 0}});
    ASSERT_EQ(granted.status, 200) << granted.raw;
    viewerApi = std::make_unique<Api>(server->baseUrl());
    viewerApi->setToken(vera.token);
    viewerApi->setWorkspaceId(vera.workspaceId);
    hostApi = std::make_unique<Api>(server->baseUrl());
  }

  void TearDown() override {
    viewerEngine.reset();
    for (auto &session : sessions) {
      session->dispose();
    }
    std::vector<std::weak_ptr<RemoteSession>> weak(sessions.begin(), sessions.end());
    sessions.clear();
    runUntil(
        [&] {
          for (auto &w : weak) {
            if (!w.expired()) return false;
          }
          return true;
        },
        Millis(10000));
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    if (server) {
      ServerTest::TearDown();
    }
  }

  std::shared_ptr<RemoteSession> make(Api &api, bool hosting) {
    RemoteSession::Outside outside;
    // libnice leaves loopback out when it gathers: both ends name it.
    outside.peerFactory = [](webrtc::Configuration configuration) -> Task<webrtc::PeerPtr> {
      configuration.test.localAddresses = {"127.0.0.1"};
      co_return webrtc::GstPeerConnection::create(configuration);
    };
    auto session = RemoteSession::create(api, hosting, {}, std::move(outside));
    sessions.push_back(session);
    return session;
  }

  // (public for the coroutines the cases spawn)
 public:
  SharingServices services() {
    SharingServices s;
    s.makeSession = [this](Api &api, bool hosting) -> ShellSessionPtr {
      auto engine = make(api, hosting);
      if (!hosting) viewerEngine = engine;
      return std::make_shared<RemoteShellSession>(engine);
    };
    return s;
  }

  // Plays the host's service: waits for Vera's request of `kind`, accepts it and attaches a
  // host engine that shares this display to the session the server opened.
  std::shared_ptr<RemoteSession> acceptAndHost(const std::string &kind, json accept) {
    std::string requestId;
    std::string seen;
    EXPECT_TRUE(runUntil(
        [&] {
          auto listed = http->call("GET", "/test/unattended/requests");
          seen = listed.raw;
          for (const auto &r : listed.body.value("requests", json::array())) {
            if (r.value("kind", "") == kind && r.value("status", "") == "pending") {
              requestId = r.value("requestId", "");
            }
          }
          return !requestId.empty();
        },
        Millis(10000)))
        << "requests: " << seen << (failure ? "; the viewer failed: " + describe(failure) : "");
    if (requestId.empty()) return nullptr;
    accept["status"] = "accepted";
    auto accepted = http->call("POST", "/test/unattended/requests/" + requestId, accept);
    EXPECT_EQ(accepted.status, 200) << accepted.raw;
    auto hostSession = make(*hostApi, true);
    json ask{{"sessionId", accepted.body.value("sessionId", "")},
             {"ticket", accepted.body.value("ticket", "")},
             {"peer", "Vera"}};
    // Attached as the other platform's service attaches: approved by the grant, with no
    // security code for anyone to confirm.
    quvo::async::spawn([](std::shared_ptr<RemoteSession> s, json ask) -> Task<void> {
      co_await s->attachUnattended(std::move(ask), false);
    }(hostSession, ask));
    return hostSession;
  }

  // The host shares its first screen once the viewer is there.
  void share(RemoteSession &hostSession) {
    ASSERT_TRUE(runUntil([&] { return hostSession.approved(); }, Millis(15000)))
        << hostSession.status();
    auto sources = runUntilComplete(hostSession.screens());
    ASSERT_FALSE(sources.empty());
    RemoteSession::ShareOptions options;
    options.source = sources[0];
    ASSERT_NO_THROW(runUntilComplete(hostSession.share(options), Millis(20000)));
  }

  static std::string describe(const std::exception_ptr &e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception &error) {
      return error.what();
    }
  }

  // A space in the id: it reaches the server only percent-encoded.
  static constexpr const char *kHostDevice = "reception 1";
  std::exception_ptr failure;
  std::unique_ptr<Api> viewerApi, hostApi;
 protected:
  quvo::app::testing::FakeHostChannel host;
  quvo::server::testing::Account vera;
  std::vector<std::shared_ptr<RemoteSession>> sessions;
  std::shared_ptr<RemoteSession> viewerEngine;
};

TEST_F(AnytimeAccessEndToEnd, GrantedConnectShowsTheHostsScreen) {
  std::optional<ShellSessionPtr> connected;
  quvo::async::spawn([](AnytimeAccessEndToEnd &t, std::optional<ShellSessionPtr> &out,
                        std::exception_ptr &failed) -> Task<void> {
    try {
      out = co_await connectUnattended(*t.viewerApi, kHostDevice, {}, {}, t.services());
    } catch (...) {
      failed = std::current_exception();
    }
  }(*this, connected, failure));
  auto hostSession = acceptAndHost("connect", json{{"control", true}});
  ASSERT_TRUE(hostSession);
  ASSERT_TRUE(runUntil([&] { return connected.has_value() || failure; }, Millis(20000)));
  ASSERT_FALSE(failure);
  ASSERT_TRUE(*connected) << "the connect stopped without a session";
  ASSERT_TRUE(viewerEngine);
  share(*hostSession);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(runUntil([&] { return viewerEngine->renderer()->framesShown() >= 5; },
                       Millis(20000)))
      << "viewer: " << viewerEngine->status() << ", host: " << hostSession->status();
  EXPECT_GT(viewerEngine->renderer()->videoWidth(), 0);
  EXPECT_TRUE((*connected)->connected());
  EXPECT_FALSE((*connected)->terminal());
  runUntilComplete((*connected)->end());
  EXPECT_TRUE(runUntil([&] { return hostSession->terminal(); }, Millis(15000)));
}

TEST_F(AnytimeAccessEndToEnd, PreviewShowsTheScreenAndEndsByItself) {
  std::optional<std::optional<DevicePreview>> preview;
  quvo::async::spawn([](AnytimeAccessEndToEnd &t, std::optional<std::optional<DevicePreview>> &out,
                        std::exception_ptr &failed) -> Task<void> {
    try {
      out = co_await requestDevicePreview(*t.viewerApi, kHostDevice, {},
                                          t.viewerApi->workspaceId(), t.services());
    } catch (...) {
      failed = std::current_exception();
    }
  }(*this, preview, failure));
  // The host's service gives this preview eight seconds instead of twenty, so the test
  // sees it end without waiting the full time.
  auto hostSession = acceptAndHost("preview", json{{"previewSeconds", 8}});
  ASSERT_TRUE(hostSession);
  ASSERT_TRUE(runUntil([&] { return preview.has_value() || failure; }, Millis(20000)));
  ASSERT_FALSE(failure);
  ASSERT_TRUE(preview->has_value());
  ShellSessionPtr session = (*preview)->session;
  ASSERT_TRUE(viewerEngine);
  share(*hostSession);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(runUntil([&] { return viewerEngine->renderer()->framesShown() >= 3; },
                       Millis(20000)))
      << "viewer: " << viewerEngine->status() << ", host: " << hostSession->status();
  EXPECT_TRUE(session->connected());
  // Nobody ends it: the preview's own limit does.
  ASSERT_TRUE(runUntil([&] { return session->terminal(); }, Millis(15000)));
  EXPECT_FALSE(session->error()) << *session->error();
  EXPECT_TRUE(runUntil([&] { return hostSession->terminal(); }, Millis(15000)));
  runUntilComplete((*preview)->revoke());
}

}  // namespace
}  // namespace quvo::app
