#pragma once
// A track of audio or video: a local capture, a test source or one received from a peer.
// Tracks are shared: a stream, a sender and a renderer may all hold the same one.

#include <memory>
#include <string>

#include "platform/webrtc/types.hpp"

namespace quvo::webrtc {

class MediaStreamTrack {
 public:
  virtual ~MediaStreamTrack() = default;
  virtual std::string id() const = 0;
  virtual TrackKind kind() const = 0;
  virtual std::string label() const = 0;
  // A disabled track delivers nothing: the far end keeps its last picture, or hears silence.
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
  // Stops the source for good; a stopped track stays ended.
  virtual void stop() = 0;
  virtual bool ended() const = 0;
};

using TrackPtr = std::shared_ptr<MediaStreamTrack>;

}  // namespace quvo::webrtc
