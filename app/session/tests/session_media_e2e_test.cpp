// A host engine sharing this X display and a viewer engine, both with real webrtcbin peers
// on loopback, through the real quvo-server: the picture only after the security code is
// confirmed, chat both ways, and a cut in the host's network path healed inside the session.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "app/core/api.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
namespace webrtc = quvo::webrtc;

// One fixture plays both ends of a session. The peer lists keep the very objects the sessions use,
// so a test can cut the network beneath a running session and count how many peers were built for
// it.
class SessionMediaEndToEnd : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) {
      // The skip returns before the base SetUp has run, so no server is started on a machine
      // without a display.
      GTEST_SKIP() << "needs an X display to share";
    }
    ServerTest::SetUp();
    NativeHost::reset();
    NativeHost::setChannel(&host);
    host.answerAsSharingDesktop();
  }
  void TearDown() override {
    // Every session is disposed before the strong references go. The loop then runs until nothing
    // else holds a session, while the host channel is still installed for anything that calls it
    // on the way out.
    for (auto &session : sessions) {
      session->dispose();
    }
    std::vector<std::weak_ptr<RemoteSession>> weak(sessions.begin(), sessions.end());
    sessions.clear();
    runUntil(
        [&] {
          for (auto &w : weak) {
            if (!w.expired()) {
              return false;
            }
          }
          return true;
        },
        Millis(10000));
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    // GoogleTest calls TearDown even after a skip in SetUp. The base part is then left out, as
    // there is no server to stop.
    if (server) {
      ServerTest::TearDown();
    }
  }

  // The factory captures a fixture member through list, not a local, so it stays valid after make
  // returns. It adds one entry per peer it builds, so the length of the list is the number of
  // connections made.
  std::shared_ptr<RemoteSession> make(Api &api, bool hosting) {
    RemoteSession::Outside outside;
    auto &list = hosting ? hostPeers : viewerPeers;
    // libnice leaves loopback out when it gathers: both ends name it.
    outside.peerFactory = [&list](webrtc::Configuration configuration) -> Task<webrtc::PeerPtr> {
      configuration.test.localAddresses = {"127.0.0.1"};
      auto peer = webrtc::GstPeerConnection::create(configuration);
      list.push_back(peer);
      co_return peer;
    };
    auto session = RemoteSession::create(api, hosting, {}, std::move(outside));
    // The fixture shares ownership, so TearDown can still dispose of the session when a failed
    // ASSERT leaves the test early.
    sessions.push_back(session);
    return session;
  }

  // The time is an upper limit: the event loop runs only until the condition holds, and false
  // means the time ran out.
  static bool waitFor(const std::function<bool()> &done, int ms = 20000) {
    return runUntil(done, Millis(ms));
  }

  quvo::app::testing::FakeHostChannel host;
  std::vector<std::shared_ptr<RemoteSession>> sessions;
  std::vector<std::shared_ptr<webrtc::GstPeerConnection>> hostPeers, viewerPeers;
};

TEST_F(SessionMediaEndToEnd, PictureAfterTheCodeChatAndARecoveredCut) {
  auto hana = seedUser("hana@example.com", "Hana");
  const std::string deviceId = enrol(hana, "Hana's computer");
  Api hostApi(server->baseUrl());
  hostApi.setToken(hana.token);
  // The viewer's Api gets no token: Vera joins by session code and passcode alone.
  Api viewerApi(server->baseUrl());

  auto hostSession = make(hostApi, true);
  ASSERT_NO_THROW(runUntilComplete(hostSession->startHost(deviceId)));
  // The join below dereferences the session code and passcode, so the host session has to be set
  // up first.
  ASSERT_TRUE(waitFor([&] { return hostSession->resumeToken().has_value(); }));
  auto viewer = make(viewerApi, false);
  ASSERT_NO_THROW(runUntilComplete(
      viewer->join(*hostSession->sessionCode(), *hostSession->passcode(), "Vera")));
  ASSERT_TRUE(waitFor([&] { return hostSession->status() == "Approval requested"; }));
  ASSERT_NO_THROW(runUntilComplete(hostSession->approve(true)));
  ASSERT_TRUE(waitFor([&] { return hostSession->approved() && viewer->approved(); }));

  auto sources = runUntilComplete(hostSession->screens());
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources[0].thumbnailWidth, 320);
  EXPECT_EQ(sources[0].thumbnailHeight, 180);
  // Three bytes a pixel with no padding between rows: 320 x 180 x 3 = 172,800.
  EXPECT_EQ(sources[0].thumbnail.size(), std::size_t(320 * 180 * 3));
  RemoteSession::ShareOptions options;
  options.source = sources[0];
  ASSERT_NO_THROW(runUntilComplete(hostSession->share(options), Millis(20000)));
  ASSERT_TRUE(hostSession->captureStream());

  ASSERT_TRUE(waitFor([&] { return hostSession->ready() && viewer->ready(); }));
  ASSERT_TRUE(waitFor([&] {
    return hostSession->verification()->code() && viewer->verification()->code();
  }));
  // The two engines hold separate verification objects, so equal codes show that both ends arrived
  // at the same value.
  EXPECT_EQ(*hostSession->verification()->code(), *viewer->verification()->code());
  EXPECT_TRUE(std::regex_match(*viewer->verification()->code(), std::regex("[0-9]{3} [0-9]{3}")))
      << *viewer->verification()->code();
  EXPECT_EQ(hostSession->status(), "Connected");
  EXPECT_EQ(viewer->status(), "Connected");

  // Nothing of the screen reaches the viewer before the host's user confirms the code.
  EXPECT_FALSE(runUntil([&] { return viewer->renderer()->framesShown() > 0; }, Millis(1500)));
  // Both ends already say "Connected" here, so it is the unconfirmed code, not the network, that
  // holds back the picture, the chat and the session actions.
  EXPECT_FALSE(viewer->renderer()->source());
  EXPECT_FALSE(hostSession->message("too early"));
  EXPECT_FALSE(hostSession->peerSessionActions());

  ASSERT_NO_THROW(runUntilComplete(hostSession->confirmSharePeer()));
  // A second frame shows that the picture keeps coming after the first.
  ASSERT_TRUE(waitFor([&] { return viewer->renderer()->framesShown() >= 2; }));
  EXPECT_EQ(viewer->renderer()->videoWidth(), sources[0].width);
  EXPECT_EQ(viewer->renderer()->videoHeight(), sources[0].height);
  // The viewer announced itself again once the code was confirmed.
  ASSERT_TRUE(waitFor([&] { return hostSession->peerSessionActions(); }));
  ASSERT_TRUE(waitFor([&] { return viewer->peerPlatform() == "linux"; }));

  EXPECT_TRUE(hostSession->message("Hello from Hana"));
  ASSERT_TRUE(waitFor([&] { return viewer->chat().size() == 1u; }));
  EXPECT_EQ(viewer->chat()[0].text, "Hello from Hana");
  EXPECT_FALSE(viewer->chat()[0].mine);
  EXPECT_TRUE(viewer->message("Hi Hana"));
  // The host's list also holds its own message, so the viewer's reply is the second entry.
  ASSERT_TRUE(waitFor([&] { return hostSession->chat().size() == 2u; }));
  EXPECT_EQ(hostSession->chat()[1].text, "Hi Hana");
  // Only the viewer's message counts as unread, though the list has two entries.
  EXPECT_EQ(hostSession->unreadChat(), 1);

  // Nothing reaches the host on its network path any more: it sees the loss and retries
  // ICE; once the path is open again the same connection heals.
  ASSERT_FALSE(hostPeers.empty());
  ASSERT_TRUE(hostPeers[0]->testBlockSelectedPath());
  ASSERT_TRUE(waitFor([&] { return hostSession->status() == "Reconnecting"; }));
  EXPECT_TRUE(hostSession->reconnectDeadline());
  // The path stays blocked until a retry has been made, so the recovery below is one that went
  // through the retry logic.
  ASSERT_TRUE(waitFor([&] { return hostSession->iceRetryAttempt() >= 1; }));
  hostPeers[0]->testUnblockPaths();
  ASSERT_TRUE(waitFor([&] { return hostSession->connected() && viewer->connected(); }, 40000));
  EXPECT_EQ(hostSession->status(), "Connected");
  EXPECT_EQ(viewer->status(), "Connected");
  EXPECT_FALSE(hostSession->terminal());
  EXPECT_EQ(hostPeers.size(), 1u);  // the same connection, never replaced
  // The count runs on from before the cut and is already 2 or more, so only new frames on top of
  // it prove that the picture is back.
  const auto before = viewer->renderer()->framesShown();
  ASSERT_TRUE(waitFor([&] { return viewer->renderer()->framesShown() >= before + 2; }));
  EXPECT_TRUE(waitFor([&] { return viewer->ready(); }));
  EXPECT_TRUE(viewer->message("Still here"));
  ASSERT_TRUE(waitFor([&] { return hostSession->chat().size() == 3u; }));

  ASSERT_NO_THROW(runUntilComplete(viewer->end()));
  // The viewer ended the session, so the host has to learn of it from the other side.
  ASSERT_TRUE(waitFor([&] { return hostSession->terminal(); }));
  EXPECT_EQ(hostSession->status(), "Ended");
}

}  // namespace
}  // namespace quvo::app
