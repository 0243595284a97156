#pragma once
// A sender that records track replacements and parameter changes, for engine tests.

#include <vector>

#include "platform/webrtc/rtp_sender.hpp"

namespace quvo::webrtc {

class FakeRtpSender final : public RtpSender {
 public:
  FakeRtpSender(TrackPtr track, std::vector<std::string> streamIds);
  TrackPtr track() const override { return track_; }
  TrackKind kind() const override { return kind_; }
  std::vector<std::string> streamIds() const override { return streamIds_; }
  async::Task<void> replaceTrack(TrackPtr track) override;
  RtpParameters parameters() const override { return parameters_; }
  async::Task<void> setParameters(RtpParameters parameters) override;

  bool refuseParameters = false;  // setParameters fails while set
  std::vector<TrackPtr> replaced;  // every track given to replaceTrack, in order
  int parameterChanges = 0;

 private:
  TrackPtr track_;
  TrackKind kind_;
  std::vector<std::string> streamIds_;
  RtpParameters parameters_;
};

}  // namespace quvo::webrtc
