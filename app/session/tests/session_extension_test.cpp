// The seam between the session engine and the features it forwards to: which received
// messages, signalling messages, data channels and connection events reach a feature in
// which phase, and where its clean-up runs in the session's end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/remote_session.hpp"
#include "app/session/session_verification.hpp"
#include "app/session/tests/session_live_fixture.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Task;
namespace webrtc = quvo::webrtc;

// Writes down everything the session tells it, in order, as short lines.
class ProbeExtension final : public SessionExtension {
 public:
  ProbeExtension(SessionLink &link, std::vector<std::string> &log) : SessionExtension(link), log_(log) {}

  const char *name() const override { return "probe"; }

  Intake takes(std::string_view type) const override {
    if (type == "probe.early") {
      return Intake::Early;
    }
    return type == "probe.late" ? Intake::Connected : Intake::No;
  }
  Task<void> receive(json message) override {
    log_.push_back("receive " + message.value("type", "") + " in " + toString(link().phase()));
    co_return;
  }
  bool admits(const json &message) const override { return message.value("type", "") != "chat"; }
  void refused(const json &message, std::string_view reason) override {
    log_.push_back("refused " + message.value("type", "") + " " + std::string(reason));
  }
  bool takesSignal(std::string_view type, const json &) const override {
    return type == "probe.signal" || type == "approved";
  }
  Task<void> onSignal(json message) override {
    // Heard before the session's own handling: an approval is not stored yet.
    log_.push_back("signal " + message.value("type", "") + " in " + toString(link().phase()));
    co_return;
  }
  void describeClient(json &client) const override { client["probe"] = 1; }
  bool takesChannel(std::string_view label) const override { return label.starts_with("probe-"); }
  void onChannel(webrtc::DataChannelPtr channel) override {
    log_.push_back("channel " + channel->label());
    channels.push_back(std::move(channel));
  }
  bool holdsConnectionLoss() override { return holdLoss; }
  void onPhase(ProtocolPhase from, ProtocolPhase to) override {
    log_.push_back(std::string("phase ") + toString(from) + " -> " + toString(to));
  }
  void onReady(bool ready) override { log_.push_back(ready ? "ready" : "not ready"); }
  void onCodeConfirmed() override { log_.push_back("code confirmed"); }
  void onControl(bool granted) override { log_.push_back(granted ? "control on" : "control off"); }
  Task<void> close() override {
    const auto &peer = link().peerConnection();
    log_.push_back(std::string("close, peer connection ") + (peer ? "still open" : "gone"));
    co_return;
  }

  SessionLink &sessionLink() { return link(); }
  bool holdLoss = false;
  std::vector<webrtc::DataChannelPtr> channels;

 private:
  std::vector<std::string> &log_;
};

class SessionExtensionTest : public LiveSessionTest {
 protected:
  bool logged(const std::string &line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Position of a line in the log, or the log's length when it is absent.
  std::size_t at(const std::string &line) const {
    return std::size_t(std::find(log.begin(), log.end(), line) - log.begin());
  }
  std::vector<std::string> log;
};

TEST_F(SessionExtensionTest, ViewerFeatureHearsItsMessagesInTheirPhase) {
  auto session = make(false);
  auto &probe = session->attach<ProbeExtension>(log);
  ServerEnd &socket = joinedViewer(session);
  EXPECT_EQ(session->phase(), ProtocolPhase::Waiting);

  // Before the approval nothing on "quvo" is taken, the feature's types included.
  session->receiveMessage(R"({"type":"probe.early"})");
  ASSERT_TRUE(pump([&] { return session->pendingPackets() == 0; }));
  EXPECT_TRUE(logged("refused probe.early CONTROL_OFF"));

  quvo::text::SeededRandom hostRandom(99);
  SessionVerification hostSide(true, "sess-1", hostRandom);
  socket.send(json{{"type", "approved"}, {"peer", "Hana"}});
  ASSERT_TRUE(pump([&] { return session->approved(); }));
  EXPECT_TRUE(logged("signal approved in waiting"));
  EXPECT_LT(at("signal approved in waiting"), at("phase waiting -> approved"));

  // Approved, not connected: early types come, the others are refused.
  session->receiveMessage(R"({"type":"probe.early"})");
  session->receiveMessage(R"({"type":"probe.late"})");
  ASSERT_TRUE(pump([&] { return session->pendingPackets() == 0; }));
  EXPECT_TRUE(logged("receive probe.early in approved"));
  EXPECT_TRUE(logged("refused probe.late CONTROL_OFF"));

  socket.send(json{{"type", "verify"}, {"commit", hostSide.commitment()}});
  socket.send(json{{"type", "offer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")}, {"gen", 0}});
  ASSERT_TRUE(pump([&] { return !socket.ofType("answer").empty(); }));
  auto peer = peers.back();
  peer->openMainChannel();
  peer->raiseState(webrtc::PeerConnectionState::Connected);
  ASSERT_TRUE(pump([&] { return session->ready(); }));
  EXPECT_TRUE(logged("phase approved -> connected"));
  EXPECT_TRUE(logged("ready"));

  session->receiveMessage(R"({"type":"probe.late"})");
  socket.send(json{{"type", "probe.signal"}});
  ASSERT_TRUE(pump([&] { return logged("signal probe.signal in connected"); }));
  ASSERT_TRUE(pump([&] { return session->pendingPackets() == 0; }));
  EXPECT_TRUE(logged("receive probe.late in connected"));

  // A chat message the feature does not admit is dropped without a refusal or an entry.
  session->receiveMessage(R"({"type":"chat","text":"hi"})");
  ASSERT_TRUE(pump([&] { return session->pendingPackets() == 0; }));
  EXPECT_TRUE(session->chat().empty());
  EXPECT_FALSE(logged("refused chat CONTROL_OFF"));

  // Channels the peer opens: the feature's labels reach it, every other label is closed.
  auto [mine, mineFar] = webrtc::FakeDataChannel::pair("probe-1");
  auto [other, otherFar] = webrtc::FakeDataChannel::pair("quvo-file-0123");
  peer->raiseDataChannel(mine);
  peer->raiseDataChannel(other);
  EXPECT_TRUE(logged("channel probe-1"));
  EXPECT_EQ(probe.channels.size(), 1u);
  EXPECT_EQ(other->state(), webrtc::DataChannelState::Closed);
  EXPECT_NE(mine->state(), webrtc::DataChannelState::Closed);

  // The end: the feature closes while the peer connection still stands, and once.
  auto ending = start(session->end());
  ASSERT_TRUE(pump([&] { return ending->done; }));
  EXPECT_TRUE(logged("phase connected -> ended"));
  EXPECT_TRUE(logged("close, peer connection still open"));
  EXPECT_LT(at("phase connected -> ended"), at("close, peer connection still open"));
  EXPECT_TRUE(peer->closed);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string &l) { return l.starts_with("close"); }),
            1);

  // After the end nothing more reaches it.
  const std::size_t before = log.size();
  session->receiveMessage(R"({"type":"probe.late"})");
  settle();
  EXPECT_EQ(std::count_if(log.begin() + std::ptrdiff_t(before), log.end(),
                          [](const std::string &l) { return l.starts_with("receive"); }),
            0);
}

TEST_F(SessionExtensionTest, HostFeatureDescribesItselfOpensChannelsAndHoldsALoss) {
  auto session = make(true);
  auto &probe = session->attach<ProbeExtension>(log);
  ServerEnd &socket = startedHost(session);
  ASSERT_FALSE(socket.ofType("auth").empty());
  EXPECT_EQ(socket.ofType("auth").at(0).at("client").value("probe", 0), 1);
  EXPECT_TRUE(socket.ofType("auth").at(0).at("client").at("agent").is_array());

  // Without a peer connection there is no channel to open.
  EXPECT_EQ(probe.sessionLink().openChannel("probe-2"), nullptr);

  socket.send(json{{"type", "request"}, {"name", "Vera"}});
  ASSERT_TRUE(pump([&] { return session->status() == "Approval requested"; }));
  auto approving = start(session->approve(true));
  ASSERT_TRUE(pump([&] { return approving->done; }));
  socket.send(json{{"type", "approved"}, {"peer", "Vera"}});
  ASSERT_TRUE(pump([&] { return session->approved(); }));
  nextCapture = screenCapture("screen-1");
  RemoteSession::ShareOptions options;
  options.source = screenSource("0");
  auto sharing = start(session->share(options));
  ASSERT_TRUE(pump([&] { return sharing->done; }));
  ASSERT_TRUE(pump([&] { return !socket.ofType("offer").empty(); }));
  auto peer = peers.back();

  // A channel of the feature's own: ordered, reliable, "sctp", not negotiated.
  auto channel = probe.sessionLink().openChannel("probe-2");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->label(), "probe-2");
  const webrtc::DataChannelInit &init = peer->channelInits.back();
  EXPECT_TRUE(init.ordered);
  EXPECT_FALSE(init.negotiated);
  EXPECT_EQ(init.protocol, "sctp");
  EXPECT_FALSE(init.maxRetransmits);
  EXPECT_FALSE(init.maxPacketLifeTime);

  peer->farChannels.at(0)->open();
  peer->raiseState(webrtc::PeerConnectionState::Connected);
  ASSERT_TRUE(pump([&] { return session->ready(); }));

  // Before its user confirmed the code, the host refuses the feature's messages.
  session->receiveMessage(R"({"type":"probe.late"})");
  ASSERT_TRUE(pump([&] { return session->pendingPackets() == 0; }));
  EXPECT_TRUE(logged("refused probe.late CONTROL_OFF"));

  // A loss the feature holds back leaves the session connected until it lets it go.
  probe.holdLoss = true;
  peer->raiseState(webrtc::PeerConnectionState::Failed);
  settle();
  EXPECT_EQ(session->phase(), ProtocolPhase::Connected);
  EXPECT_EQ(session->status(), "Connected");
  probe.holdLoss = false;
  probe.sessionLink().connectionLost();
  EXPECT_EQ(session->phase(), ProtocolPhase::Reconnecting);
  EXPECT_EQ(session->status(), "Reconnecting");
  EXPECT_TRUE(logged("phase connected -> reconnecting"));
  peer->raiseState(webrtc::PeerConnectionState::Connected);
  EXPECT_EQ(session->phase(), ProtocolPhase::Connected);

  session->dispose();
  ASSERT_TRUE(pump([&] { return session->ended() && peer->closed; }));
  EXPECT_TRUE(logged("close, peer connection still open"));
}

// The phase decides what signalling is taken: nothing about the peer connection before the
// approval, no second request after it, nothing at all after the end.
TEST_F(SessionExtensionTest, SignallingOutOfTurnIsRefused) {
  auto session = make(false);
  session->attach<ProbeExtension>(log);
  ServerEnd &socket = joinedViewer(session);

  socket.send(json{{"type", "offer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")}, {"gen", 0}});
  socket.send(json{{"type", "probe.signal"}});
  ASSERT_TRUE(pump([&] { return logged("signal probe.signal in waiting"); }));
  EXPECT_TRUE(peers.empty());
  EXPECT_TRUE(socket.ofType("answer").empty());

  socket.send(json{{"type", "approved"}, {"peer", "Hana"}});
  ASSERT_TRUE(pump([&] { return session->approved(); }));
  EXPECT_EQ(session->status(), "Waiting for the host to share");
  socket.send(json{{"type", "request"}, {"name", "Someone else"}});
  socket.send(json{{"type", "probe.signal"}});
  ASSERT_TRUE(pump([&] { return logged("signal probe.signal in approved"); }));
  EXPECT_EQ(session->status(), "Waiting for the host to share");
  EXPECT_EQ(session->peerName(), "Hana");

  auto ending = start(session->end());
  ASSERT_TRUE(pump([&] { return ending->done; }));
  const std::size_t before = log.size();
  socket.send(json{{"type", "probe.signal"}});
  settle();
  EXPECT_EQ(log.size(), before);
}

}  // namespace
}  // namespace quvo::app::testing
