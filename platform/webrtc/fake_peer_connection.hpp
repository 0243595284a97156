#pragma once
// A scripted peer connection for tests of the session engine: it records every call, answers
// with made-up descriptions, and lets the test raise the events a real connection would
// (candidates, state changes, incoming channels and tracks) and set the statistics it reports.

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/webrtc/fake_data_channel.hpp"
#include "platform/webrtc/fake_rtp_sender.hpp"
#include "platform/webrtc/peer_connection.hpp"

namespace quvo::webrtc {

class FakePeerConnection final : public PeerConnection,
                                 public std::enable_shared_from_this<FakePeerConnection> {
 public:
  explicit FakePeerConnection(Configuration configuration);

  async::Task<SessionDescription> createOffer(OfferOptions options = {}) override;
  async::Task<SessionDescription> createAnswer() override;
  async::Task<void> setLocalDescription(SessionDescription description) override;
  async::Task<void> setRemoteDescription(SessionDescription description) override;
  std::optional<SessionDescription> localDescription() const override { return local_; }
  std::optional<SessionDescription> remoteDescription() const override { return remote_; }
  async::Task<void> addIceCandidate(IceCandidate candidate) override;
  void setConfiguration(const Configuration &configuration) override;
  PeerConnectionState connectionState() const override { return state_; }
  IceConnectionState iceConnectionState() const override { return iceState_; }
  SignalingState signalingState() const override { return signaling_; }
  DataChannelPtr createDataChannel(const std::string &label,
                                   const DataChannelInit &init = {}) override;
  SenderPtr addTrack(TrackPtr track, std::vector<std::string> streamIds) override;
  void removeTrack(const SenderPtr &sender) override;
  std::vector<SenderPtr> senders() const override;
  async::Task<StatsReports> getStats() override;
  void close() override;

  // What the code under test did.
  std::vector<Configuration> configurations;
  std::vector<OfferOptions> offers;
  int answers = 0;
  std::vector<SessionDescription> localDescriptions, remoteDescriptions;
  std::vector<IceCandidate> candidates;
  struct CreatedChannel {
    std::string label;
    DataChannelInit init;
    std::shared_ptr<FakeDataChannel> local, remote;  // remote: the other side's end
  };
  std::vector<CreatedChannel> channels;
  std::vector<std::shared_ptr<FakeRtpSender>> fakeSenders;
  bool closed = false;

  // Scripting: failures for the next call of each kind, and the statistics to report.
  std::exception_ptr failNextOffer, failNextAnswer, failNextRemote, failNextLocal;
  bool rejectCandidates = false;
  StatsReports stats;

  // Events as a real connection would raise them.
  void raiseState(PeerConnectionState state);
  void raiseIceCandidate(const IceCandidate &candidate);
  void raiseDataChannel(DataChannelPtr channel);
  void raiseTrack(const TrackEvent &event);
  void raiseNegotiationNeeded();

 private:
  Configuration configuration_;
  std::optional<SessionDescription> local_, remote_;
  PeerConnectionState state_ = PeerConnectionState::New;
  IceConnectionState iceState_ = IceConnectionState::New;
  SignalingState signaling_ = SignalingState::Stable;
  int descriptions_ = 0;
};

}  // namespace quvo::webrtc
