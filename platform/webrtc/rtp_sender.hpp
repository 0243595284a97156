#pragma once
// The sending side of one media line: its track, which can be swapped without a new
// negotiation, and its encoding parameters.

#include <memory>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/webrtc/media_stream_track.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::webrtc {

class RtpSender {
 public:
  virtual ~RtpSender() = default;
  // The track being sent; none after replaceTrack(nullptr) or removal.
  virtual TrackPtr track() const = 0;
  virtual TrackKind kind() const = 0;
  virtual std::vector<std::string> streamIds() const = 0;
  // Swaps the source in front of the encoder; the media line and its negotiation stay.
  // Fails when the track's kind differs from the sender's.
  virtual async::Task<void> replaceTrack(TrackPtr track) = 0;
  virtual RtpParameters parameters() const = 0;
  // Applies bitrate, frame-rate and scale limits of the first encoding and stores the
  // degradation preference. Fails (std::runtime_error) when the parameters are refused.
  virtual async::Task<void> setParameters(RtpParameters parameters) = 0;
};

using SenderPtr = std::shared_ptr<RtpSender>;

}  // namespace quvo::webrtc
