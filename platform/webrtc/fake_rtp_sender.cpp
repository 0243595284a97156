/*
 * Swaps a sender's track and parameters in memory, logging what it accepts and throwing on what
 * does not fit.
 */
#include "platform/webrtc/fake_rtp_sender.hpp"

#include <stdexcept>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

FakeRtpSender::FakeRtpSender(TrackPtr track, std::vector<std::string> streamIds)
    : track_(std::move(track)), kind_(track_->kind()), streamIds_(std::move(streamIds)) {
  // The count is fixed from here on: setParameters accepts only a list of the same size.
  parameters_.encodings.push_back({});
}

async::Task<void> FakeRtpSender::replaceTrack(TrackPtr track) {
  QUVO_WEBRTC_MAIN_THREAD();
  // Null is accepted and leaves kind_ alone, so a later track is still checked.
  if (track && track->kind() != kind_) {
    throw std::invalid_argument("a track of another kind cannot replace this one");
  }
  replaced.push_back(track);
  track_ = std::move(track);
  co_return;
}

async::Task<void> FakeRtpSender::setParameters(RtpParameters parameters) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (refuseParameters || parameters.encodings.size() != parameters_.encodings.size()) {
    throw std::runtime_error("parameters refused");
  }
  parameters_ = std::move(parameters);
  ++parameterChanges;
  co_return;
}

}  // namespace quvo::webrtc
