#pragma once
// What the session tests share: a scripted REST server on loopback, fake timers, a fake
// socket connector whose attempts the test opens one by one, a scripted desktop host and
// peer connections that answer with a fixed certificate fingerprint.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/api.hpp"
#include "app/core/tests/local_server.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "platform/async/timers.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/text/seeded_random.hpp"
#include "platform/webrtc/fake_data_channel.hpp"
#include "platform/webrtc/fake_rtp_sender.hpp"
#include "platform/webrtc/media_devices.hpp"
#include "platform/webrtc/peer_connection.hpp"

namespace quvo::app::testing {

using nlohmann::json;

// A peer connection whose descriptions carry one fingerprint line, as real ones do.
class TestPeer final : public quvo::webrtc::PeerConnection {
 public:
  explicit TestPeer(std::string fingerprint) : fingerprint_(std::move(fingerprint)) {}
  quvo::async::Task<quvo::webrtc::SessionDescription> createOffer(
      quvo::webrtc::OfferOptions) override;
  quvo::async::Task<quvo::webrtc::SessionDescription> createAnswer() override;
  quvo::async::Task<void> setLocalDescription(quvo::webrtc::SessionDescription d) override;
  quvo::async::Task<void> setRemoteDescription(quvo::webrtc::SessionDescription d) override;
  std::optional<quvo::webrtc::SessionDescription> localDescription() const override {
    return local;
  }
  std::optional<quvo::webrtc::SessionDescription> remoteDescription() const override {
    return remote;
  }
  quvo::async::Task<void> addIceCandidate(quvo::webrtc::IceCandidate c) override;
  void setConfiguration(const quvo::webrtc::Configuration &) override {}
  quvo::webrtc::PeerConnectionState connectionState() const override { return state; }
  quvo::webrtc::IceConnectionState iceConnectionState() const override {
    return quvo::webrtc::IceConnectionState::New;
  }
  quvo::webrtc::SignalingState signalingState() const override {
    return quvo::webrtc::SignalingState::Stable;
  }
  quvo::webrtc::DataChannelPtr createDataChannel(const std::string &label,
                                                 const quvo::webrtc::DataChannelInit &) override;
  quvo::webrtc::SenderPtr addTrack(quvo::webrtc::TrackPtr track,
                                   std::vector<std::string> streamIds) override;
  void removeTrack(const quvo::webrtc::SenderPtr &) override {}
  std::vector<quvo::webrtc::SenderPtr> senders() const override { return senderList; }
  quvo::async::Task<quvo::webrtc::StatsReports> getStats() override;
  void close() override { closed = true; }

  // The test plays the connection's events.
  void raiseState(quvo::webrtc::PeerConnectionState s) {
    state = s;
    emit(onConnectionState_, s);
  }
  // Opens the main channel from the other side; gives the far end.
  std::shared_ptr<quvo::webrtc::FakeDataChannel> openMainChannel();
  void raiseTrack(const quvo::webrtc::TrackEvent &event) { emit(onTrack_, event); }
  void raiseDataChannel(quvo::webrtc::DataChannelPtr channel) { emit(onDataChannel_, channel); }

  std::optional<quvo::webrtc::SessionDescription> local, remote;
  std::vector<quvo::webrtc::IceCandidate> candidates;
  std::vector<quvo::webrtc::OfferOptions> offers;
  std::vector<quvo::webrtc::SenderPtr> senderList;
  quvo::webrtc::StatsReports stats;
  // Channels this side created: the far ends, and the options they were made with.
  std::vector<std::shared_ptr<quvo::webrtc::FakeDataChannel>> farChannels;
  std::vector<quvo::webrtc::DataChannelInit> channelInits;
  quvo::webrtc::PeerConnectionState state = quvo::webrtc::PeerConnectionState::New;
  bool closed = false;

 private:
  std::string fingerprint_;
};

struct ServerEnd {
  quvo::net::testing::InMemoryWebSocket *socket = nullptr;
  std::vector<json> received;
  std::optional<int> closedCode;
  void send(const json &message) { socket->sendText(message.dump()); }
  // Received messages of one type.
  std::vector<json> ofType(const std::string &type) const;
};

std::string sdpWithFingerprint(const std::string &fingerprint);

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<RemoteSession> make(bool hosting);
  // Iterates the main loop until `done` holds (3 s at most).
  static bool pump(const std::function<bool()> &done);
  // Lets the loop run briefly, for checks that something does not happen.
  static void settle();
  // Runs an operation of the session in the background; `done` / `failure` tell its end.
  struct Running {
    bool done = false;
    std::optional<std::string> failure;
  };
  std::shared_ptr<Running> start(quvo::async::Task<void> task);
  // Opens the next held socket attempt and listens on its server end.
  ServerEnd &acceptSocket();
  // Moves fake time on and lets the loop deliver what that caused.
  void advance(quvo::async::Millis by);
  // REST calls seen for a path.
  std::vector<json> posted(const std::string &path) const;

  // Starts a viewer through `join` and its first "ready" (resume token "r-viewer").
  ServerEnd &joinedViewer(const std::shared_ptr<RemoteSession> &session);
  ServerEnd &startedHost(const std::shared_ptr<RemoteSession> &session,
                         const std::string &deviceId = "dev-1");

  quvo::async::FakeTimers timers;
  quvo::text::SeededRandom random{7};
  quvo::net::testing::FakeWebSocketConnector connector{timers};
  FakeHostChannel host{timers};
  LocalServer server;
  std::map<std::string, json> answers;  // "METHOD /path" -> answer body
  std::map<std::string, int> statuses;  // "METHOD /path" -> status other than 200
  std::unique_ptr<Api> api;
  std::vector<std::shared_ptr<TestPeer>> peers;
  std::string peerFingerprint = "sha-256 AA:AA";
  std::deque<ServerEnd> ends;
  std::size_t accepted = 0;
  std::vector<std::weak_ptr<RemoteSession>> sessions;
  // What the session's screen capture gives, and the options it was asked with.
  quvo::webrtc::StreamPtr nextCapture;
  std::vector<quvo::webrtc::DisplayMediaOptions> captureOptions;
  // What the session's screen listing gives.
  std::vector<quvo::webrtc::ScreenSource> screenList;
};

}  // namespace quvo::app::testing
