/*
 * Fills in a track's identity, numbering tracks given no id.
 */
#include "platform/webrtc/fake_track.hpp"

#include <atomic>

namespace quvo::webrtc {

FakeTrack::FakeTrack(TrackKind kind, std::string id, std::string label)
    : id_(std::move(id)), kind_(kind), label_(std::move(label)) {
  static std::atomic<int> counter{0};
  // The counter is shared, so generated ids differ.
  if (id_.empty()) {
    id_ = "fake-track-" + std::to_string(++counter);
  }
}

}  // namespace quvo::webrtc
