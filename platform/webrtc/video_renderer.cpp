#include "platform/webrtc/video_renderer.hpp"

#include <gst/video/video.h>

#include <mutex>
#include <utility>

#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

// The newest frame waiting for the loop; shared with the track's streaming thread.
struct VideoRenderer::Slot {
  std::mutex mutex;
  GstSample *sample = nullptr;
  bool posted = false;
  std::weak_ptr<VideoRenderer> owner;
  ~Slot() {
    if (sample != nullptr) {
      gst_sample_unref(sample);
    }
  }
  GstSample *take() {
    std::lock_guard lock(mutex);
    posted = false;
    return std::exchange(sample, nullptr);
  }
};

std::shared_ptr<VideoRenderer> VideoRenderer::create() { return std::make_shared<VideoRenderer>(); }

VideoRenderer::VideoRenderer() = default;

VideoRenderer::~VideoRenderer() {
  if (hub_) {
    hub_->unsubscribe(subscription_);
  }
}

void VideoRenderer::setSource(StreamPtr stream) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (hub_) {
    hub_->unsubscribe(subscription_);
    hub_.reset();
  }
  slot_.reset();
  source_ = std::move(stream);
  if (!source_) {
    return;
  }
  auto track = std::dynamic_pointer_cast<GstTrack>(source_->firstTrack(TrackKind::Video));
  if (!track) {
    return;
  }
  auto slot = std::make_shared<Slot>();
  slot->owner = weak_from_this();
  slot_ = slot;
  hub_ = track->hub();
  std::weak_ptr<Slot> weakSlot = slot;
  subscription_ = hub_->subscribe([weakSlot](GstSample *sample) {
    auto s = weakSlot.lock();
    if (!s) {
      return;
    }
    bool post = false;
    {
      std::lock_guard lock(s->mutex);
      gst_sample_ref(sample);
      if (s->sample != nullptr) {
        gst_sample_unref(s->sample);
      }
      s->sample = sample;
      post = !s->posted;
      s->posted = true;
    }
    if (post) {
      postFromStreamingThread([weakSlot] {
        if (auto s = weakSlot.lock()) {
          if (auto owner = s->owner.lock()) {
            owner->onFrameReady();
          }
        }
      });
    }
  });
}

void VideoRenderer::onFrameReady() {
  QUVO_WEBRTC_MAIN_THREAD();
  if (!slot_) {
    return;
  }
  GstSample *sample = slot_->take();
  if (sample == nullptr) {
    return;
  }
  GstVideoInfo info;
  if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      width_ = GST_VIDEO_INFO_WIDTH(&info);
      height_ = GST_VIDEO_INFO_HEIGHT(&info);
      ++frames_;
      VideoFrame out{static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width_, height_, rotation_};
      if (onFrame_) {
        auto keep = shared_from_this();
        auto fn = onFrame_;
        fn(out);
      }
      gst_video_frame_unmap(&frame);
    }
  }
  gst_sample_unref(sample);
}

}  // namespace quvo::webrtc
