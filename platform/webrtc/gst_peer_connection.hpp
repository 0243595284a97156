#pragma once
// The peer connection over GStreamer's webrtcbin (with libnice for ICE).
//
// Each connection owns one pipeline holding webrtcbin, its senders' encoder chains and its
// receivers' decoder chains. Every webrtcbin signal, promise reply and ICE agent signal is
// copied and queued to the main loop with a weak link to this object; nothing of ours is
// touched on a GStreamer thread.
//
// What we add to webrtcbin:
// - ICE restart: webrtcbin keeps its first ICE credentials for good. An offer asked for with
//   `iceRestart` gets fresh credentials written into it; applying a description whose
//   credentials changed restarts the ICE streams on the agent (new checks, remote candidates
//   forgotten), then the known candidates of both sides are given again.
// - Liveness: each side sends a small marker packet twice a second over the selected path and
//   answers the other's with an echo, which also measures the round trip. When a peer that
//   speaks this has been silent for 3 s the connection reads as disconnected, after 15 s as
//   failed; traffic coming back makes it connected again. Peers that never send the marker
//   (browsers) are judged by ICE and its keep-alive checks alone. The marker's first byte
//   (0xF7) lies outside the ranges of STUN, DTLS and RTP, so other stacks discard it.
// - Statistics: candidate-pair state and nomination, frames sent and decoded and their rate,
//   data-channel counters and a "kind" on RTP reports.

#include <gst/gst.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/ops.hpp"
#include "platform/async/timers.hpp"
#include "platform/webrtc/gst_data_channel.hpp"
#include "platform/webrtc/gst_rtp_sender.hpp"
#include "platform/webrtc/peer_connection.hpp"
#include "platform/webrtc/sdp_text.hpp"

namespace quvo::webrtc {

class GstPeerConnection final : public PeerConnection,
                                public std::enable_shared_from_this<GstPeerConnection> {
 public:
  static std::shared_ptr<GstPeerConnection> create(const Configuration &configuration);
  explicit GstPeerConnection(const Configuration &configuration);
  ~GstPeerConnection() override;

  async::Task<SessionDescription> createOffer(OfferOptions options = {}) override;
  async::Task<SessionDescription> createAnswer() override;
  async::Task<void> setLocalDescription(SessionDescription description) override;
  async::Task<void> setRemoteDescription(SessionDescription description) override;
  std::optional<SessionDescription> localDescription() const override;
  std::optional<SessionDescription> remoteDescription() const override;
  async::Task<void> addIceCandidate(IceCandidate candidate) override;
  void setConfiguration(const Configuration &configuration) override;

  PeerConnectionState connectionState() const override { return state_; }
  IceConnectionState iceConnectionState() const override { return iceState_; }
  SignalingState signalingState() const override;

  DataChannelPtr createDataChannel(const std::string &label,
                                   const DataChannelInit &init = {}) override;
  SenderPtr addTrack(TrackPtr track, std::vector<std::string> streamIds) override;
  void removeTrack(const SenderPtr &sender) override;
  std::vector<SenderPtr> senders() const override;

  async::Task<StatsReports> getStats() override;
  void close() override;

  // The webrtcbin element, for diagnostics and tests.
  GstElement *element() const { return webrtc_; }

  // Test hook: drops every packet arriving at the socket of the selected path, as a firewall
  // blocking that port would. Returns false when no path is selected.
  bool testBlockSelectedPath();
  void testUnblockPaths();
  // Test hook: stops sending the liveness marker, so the other side takes this peer as gone.
  void testSilence(bool silent);

  // Landings of queued GStreamer events (main loop only).
  struct Shared;
  struct Receiver;
  void onIceCandidateGathered(unsigned mline, std::string candidate);
  void onWebrtcStateChanged();
  void onNegotiationNeededEvent();
  void onDataChannelEvent(std::shared_ptr<GstDataChannel::Bridge> bridge);
  void onTrackEvent(std::shared_ptr<Receiver> receiver);
  void onSelectedPair(unsigned streamId, std::string local, std::string remote);
  void onStreamSeen(unsigned streamId);

 private:
  void build(const Configuration &configuration);
  void applyIceServers(const std::vector<IceServer> &servers);
  void tick();
  void updateState();
  void restartIce();
  void reEmitLocalCandidates();
  void emitCandidate(IceCandidate candidate);
  void releaseCandidates();
  void reAddRemoteCandidates();
  void probeTransports();
  void resendPictures();
  async::Task<std::string> createDescription(bool offer);
  async::Task<void> applyDescription(SessionDescription description, bool local);

  GstPtr<GstElement> pipeline_;
  GstElement *webrtc_ = nullptr;  // owned by the pipeline
  GObjectPtr<GObject> ice_;
  GObjectPtr<GObject> agent_;  // the NiceAgent inside
  guint busWatch_ = 0;
  std::shared_ptr<Shared> shared_;
  TestHooks hooks_;
  std::shared_ptr<std::weak_ptr<GstPeerConnection>> self_;

  PeerConnectionState state_ = PeerConnectionState::New;
  PeerConnectionState webrtcState_ = PeerConnectionState::New;
  IceConnectionState iceState_ = IceConnectionState::New;
  bool closed_ = false;

  std::vector<std::shared_ptr<GstDataChannel>> channels_;
  std::vector<std::shared_ptr<GstRtpSender>> senders_;
  std::vector<std::shared_ptr<Receiver>> receivers_;
  std::map<std::string, StreamPtr> remoteStreams_;
  std::string stunServer_;
  std::set<std::string> turnServers_;

  // ICE restart bookkeeping.
  std::optional<sdp::IceCredentials> ourCredentials_;   // written into our descriptions
  std::optional<sdp::IceCredentials> appliedLocal_;     // last applied local credentials
  std::optional<sdp::IceCredentials> appliedRemote_;    // last applied remote credentials
  bool restartAnswerDue_ = false;  // the remote restarted: our answer needs new credentials
  std::set<unsigned> iceStreams_;
  std::vector<std::string> remoteCandidates_;

  async::Timer ticker_;
  std::int64_t lastTickUs_ = 0;
  std::vector<GstPad *> probedPads_;  // nicesrc pads carrying our liveness probe
  std::string selectedLocal_, selectedRemote_;
  bool silent_ = false;
  // Local candidates wait while a local description is being set (see releaseCandidates).
  int holdingCandidates_ = 0;
  std::vector<IceCandidate> heldCandidates_;
};

}  // namespace quvo::webrtc
