#pragma once
// Hands the decoded frames of a stream's first video track to a drawing callback on the main
// loop. Frames come on a GStreamer thread; only the newest waits, so a slow painter skips
// frames instead of queueing them.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/webrtc/media_stream.hpp"

namespace quvo::webrtc {

class FrameHub;
class VideoRenderer;

struct VideoFrame {
  // BGRx rows, valid during the callback only; null for a picture kept in the decoder's own
  // format (received pictures), which `copyTo` turns into BGRx.
  const std::uint8_t *data = nullptr;
  int stride = 0;
  int width = 0, height = 0;
  // Degrees clockwise the picture must be turned for display. webrtcbin passes on no
  // orientation (no video-orientation header extension), so received pictures read 0.
  int rotation = 0;
  // The renderer that holds a picture without `data`.
  VideoRenderer *origin = nullptr;

  // Writes the picture as `height` BGRx rows of `outStride` (at least width x 4) bytes. A
  // received picture is converted from its decoded form here, so one that is never drawn
  // costs no conversion.
  void copyTo(std::uint8_t *out, int outStride) const;
};

class VideoRenderer : public std::enable_shared_from_this<VideoRenderer> {
 public:
  static std::shared_ptr<VideoRenderer> create();
  VideoRenderer();
  ~VideoRenderer();

  // The stream to show (none: stop showing).
  void setSource(StreamPtr stream);
  const StreamPtr &source() const { return source_; }
  void setOnFrame(std::function<void(const VideoFrame &)> fn) {
    onFrame_ = std::move(fn);
    frameOwner_ = nullptr;
  }
  // The painter `owner` takes the frames; `releaseOnFrame` lets go only while it still holds
  // them, so a painter going away never cuts off the one that replaced it.
  void setOnFrame(std::function<void(const VideoFrame &)> fn, const void *owner) {
    onFrame_ = std::move(fn);
    frameOwner_ = owner;
  }
  void releaseOnFrame(const void *owner) {
    if (owner != nullptr && frameOwner_ == owner) {
      onFrame_ = nullptr;
      frameOwner_ = nullptr;
    }
  }

  int videoWidth() const { return width_; }
  int videoHeight() const { return height_; }
  int rotation() const { return rotation_; }
  std::uint64_t framesShown() const { return frames_; }

  struct Slot;
  void onFrameReady();
  // The picture being handed out, as BGRx into `out` (see VideoFrame::copyTo).
  void convertCurrent(std::uint8_t *out, int outStride);

 private:
  struct Conversion;
  StreamPtr source_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<FrameHub> hub_;
  std::uint64_t subscription_ = 0;
  std::function<void(const VideoFrame &)> onFrame_;
  const void *frameOwner_ = nullptr;
  int width_ = 0, height_ = 0, rotation_ = 0;
  std::uint64_t frames_ = 0;
  std::unique_ptr<Conversion> conversion_;
};

}  // namespace quvo::webrtc
