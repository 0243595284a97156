#pragma once
// A track backed by GStreamer: either a local source with its own small pipeline (screen,
// microphone, test pattern) ending in a frame hub, or a received track whose hub is fed by
// the peer connection's decoder.

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/webrtc/frame_hub.hpp"
#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/media_stream_track.hpp"

namespace quvo::webrtc {

class GstTrack final : public MediaStreamTrack, public std::enable_shared_from_this<GstTrack> {
 public:
  // A received track: frames come from outside through `hub`.
  GstTrack(TrackKind kind, std::string label, std::shared_ptr<FrameHub> hub);
  // A local source: `description` is a gst-launch line whose last element is an appsink
  // named "sink". Starts playing at once; throws std::runtime_error when it cannot.
  static std::shared_ptr<GstTrack> fromPipeline(TrackKind kind, std::string label,
                                                const std::string &description);
  ~GstTrack() override;

  std::string id() const override { return id_; }
  TrackKind kind() const override { return kind_; }
  std::string label() const override { return label_; }
  bool enabled() const override;
  void setEnabled(bool enabled) override;
  void stop() override;
  bool ended() const override { return ended_; }

  const std::shared_ptr<FrameHub> &hub() const { return hub_; }
  // Runs once when the track stops or goes: a source fed from outside ends its feed there.
  void setStopHook(std::function<void()> hook) { stopHook_ = std::move(hook); }

 private:
  void start(const std::string &description);
  void onBusMessage(GstMessage *message);

  std::string id_;
  TrackKind kind_;
  std::string label_;
  std::shared_ptr<FrameHub> hub_;
  GstPtr<GstElement> pipeline_;
  guint busWatch_ = 0;
  bool ended_ = false;
  std::function<void()> stopHook_;
};

}  // namespace quvo::webrtc
