#pragma once
// A browser-like peer connection on the main loop. Asynchronous steps are tasks; events are
// handlers set by the owner and always called on the main loop. The GStreamer build sits
// behind this interface, and tests of the session engine put a fake in its place.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/webrtc/data_channel.hpp"
#include "platform/webrtc/media_stream.hpp"
#include "platform/webrtc/rtp_sender.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::webrtc {

struct TrackEvent {
  TrackPtr track;
  // One stream per id the sender named for the track (several tracks of one stream share it).
  std::vector<StreamPtr> streams;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;

  virtual async::Task<SessionDescription> createOffer(OfferOptions options = {}) = 0;
  virtual async::Task<SessionDescription> createAnswer() = 0;
  virtual async::Task<void> setLocalDescription(SessionDescription description) = 0;
  virtual async::Task<void> setRemoteDescription(SessionDescription description) = 0;
  virtual std::optional<SessionDescription> localDescription() const = 0;
  virtual std::optional<SessionDescription> remoteDescription() const = 0;
  // Fails when the candidate cannot be used (no such media line, unparsable text).
  virtual async::Task<void> addIceCandidate(IceCandidate candidate) = 0;
  // Takes a new ICE server list; servers can only be added, never removed, once gathered.
  virtual void setConfiguration(const Configuration &configuration) = 0;

  virtual PeerConnectionState connectionState() const = 0;
  virtual IceConnectionState iceConnectionState() const = 0;
  virtual SignalingState signalingState() const = 0;

  virtual DataChannelPtr createDataChannel(const std::string &label,
                                           const DataChannelInit &init = {}) = 0;

  virtual SenderPtr addTrack(TrackPtr track, std::vector<std::string> streamIds) = 0;
  virtual void removeTrack(const SenderPtr &sender) = 0;
  virtual std::vector<SenderPtr> senders() const = 0;

  virtual async::Task<StatsReports> getStats() = 0;
  virtual void close() = 0;

  void setOnIceCandidate(std::function<void(const IceCandidate &)> fn) {
    onIceCandidate_ = std::move(fn);
  }
  void setOnConnectionState(std::function<void(PeerConnectionState)> fn) {
    onConnectionState_ = std::move(fn);
  }
  void setOnIceConnectionState(std::function<void(IceConnectionState)> fn) {
    onIceConnectionState_ = std::move(fn);
  }
  void setOnDataChannel(std::function<void(DataChannelPtr)> fn) { onDataChannel_ = std::move(fn); }
  void setOnTrack(std::function<void(const TrackEvent &)> fn) { onTrack_ = std::move(fn); }
  void setOnNegotiationNeeded(std::function<void()> fn) { onNegotiationNeeded_ = std::move(fn); }

 protected:
  template <typename Fn, typename... A>
  static void emit(const Fn &fn, A &&...args) {
    if (fn) {
      auto copy = fn;  // a handler may replace itself or drop the connection
      copy(std::forward<A>(args)...);
    }
  }
  std::function<void(const IceCandidate &)> onIceCandidate_;
  std::function<void(PeerConnectionState)> onConnectionState_;
  std::function<void(IceConnectionState)> onIceConnectionState_;
  std::function<void(DataChannelPtr)> onDataChannel_;
  std::function<void(const TrackEvent &)> onTrack_;
  std::function<void()> onNegotiationNeeded_;
};

using PeerPtr = std::shared_ptr<PeerConnection>;

// The replaceable operation that makes peer connections.
class PeerConnectionFactory {
 public:
  virtual ~PeerConnectionFactory() = default;
  virtual async::Task<PeerPtr> create(Configuration configuration) = 0;
};

}  // namespace quvo::webrtc
