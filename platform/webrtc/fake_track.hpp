/*
 * Holds a track's identity and two flags, enabled and ended, which callers flip through the base
 * interface; the flags are independent and changing one sets off nothing else.
 */
#pragma once
// A track without media, for tests of code above the facility.

#include "platform/webrtc/media_stream_track.hpp"

namespace quvo::webrtc {

class FakeTrack final : public MediaStreamTrack {
 public:
  explicit FakeTrack(TrackKind kind, std::string id = {}, std::string label = "fake");
  std::string id() const override { return id_; }
  TrackKind kind() const override { return kind_; }
  std::string label() const override { return label_; }
  bool enabled() const override { return enabled_; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  // One-way: no method clears the flag again.
  void stop() override { ended_ = true; }
  bool ended() const override { return ended_; }

 private:
  std::string id_;
  TrackKind kind_;
  std::string label_;
  bool enabled_ = true, ended_ = false;
};

}  // namespace quvo::webrtc
