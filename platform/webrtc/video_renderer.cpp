/*
 * Shows the newest video frame of a stream on the main loop. The track's streaming thread puts
 * samples into a shared Slot and posts at most one wake-up; onFrameReady then takes the sample,
 * maps it and hands it to the frame callback. BGRx pictures are passed as a direct view, others
 * are converted only if the callback asks for a copy. A VideoFrame is therefore usable only during
 * that callback.
 */
#include "platform/webrtc/video_renderer.hpp"

#include <gst/video/video.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

// The newest frame waiting for the loop; shared with the track's streaming thread.
struct VideoRenderer::Slot {
  std::mutex mutex;
  // An owned reference, replaced when a newer frame arrives before the loop has taken this one.
  GstSample *sample = nullptr;
  // True while a wake-up is on its way. If three frames arrive before the loop runs, one task is
  // posted, the first two are released and the third is shown.
  bool posted = false;
  std::weak_ptr<VideoRenderer> owner;
  ~Slot() {
    if (sample != nullptr) {
      gst_sample_unref(sample);
    }
  }
  GstSample *take() {
    // Both fields change under one lock, so a frame that arrives right afterwards sees posted
    // cleared and posts its own wake-up.
    std::lock_guard lock(mutex);
    posted = false;
    return std::exchange(sample, nullptr);
  }
};

// The picture being handed out and the converter for its format, kept while the size and
// format stay.
struct VideoRenderer::Conversion {
  const GstVideoFrame *current = nullptr;  // during the frame callback only
  GstVideoInfo in{}, out{};
  GstVideoConverter *converter = nullptr;
  ~Conversion() {
    if (converter != nullptr) {
      gst_video_converter_free(converter);
    }
  }
};

void VideoFrame::copyTo(std::uint8_t *out, int outStride) const {
  // With equal strides one copy does it, padding included, so out must hold stride * height bytes.
  if (data != nullptr && stride == outStride) {
    std::memcpy(out, data, std::size_t(stride) * std::size_t(height));
  } else if (data != nullptr) {
    // Copies only the pixels, not the padding: a 100 pixel row is 400 bytes even when the source
    // stride is 448.
    const std::size_t row = std::size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
      std::memcpy(out + std::ptrdiff_t(y) * outStride, data + std::ptrdiff_t(y) * stride, row);
    }
  } else if (origin != nullptr) {
    origin->convertCurrent(out, outStride);
  }
}

std::shared_ptr<VideoRenderer> VideoRenderer::create() { return std::make_shared<VideoRenderer>(); }

VideoRenderer::VideoRenderer() : conversion_(std::make_unique<Conversion>()) {}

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
  // Wake-ups still queued for the old source hold only weak pointers, so they find nothing and do
  // not show its frame.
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
  // Works only when a shared_ptr owns the renderer, which is why create() makes it.
  slot->owner = weak_from_this();
  slot_ = slot;
  hub_ = track->hub();
  std::weak_ptr<Slot> weakSlot = slot;
  // The subscription holds the slot weakly, so it does not keep the renderer or its slot alive.
  subscription_ = hub_->subscribe([weakSlot](GstSample *sample) {
    auto s = weakSlot.lock();
    if (!s) {
      return;
    }
    bool post = false;
    {
      std::lock_guard lock(s->mutex);
      // The reference is taken before the sample is stored, since the slot keeps it after this
      // callback returns.
      gst_sample_ref(sample);
      if (s->sample != nullptr) {
        gst_sample_unref(s->sample);
      }
      s->sample = sample;
      post = !s->posted;
      s->posted = true;
    }
    // Posted after the lock is released, so the streaming thread does not hold it while handing
    // over to the loop.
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
      VideoFrame out{nullptr, 0, width_, height_, rotation_, nullptr};
      if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx) {
        out.data = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        out.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      } else {
        // No pixel pointer for other formats; copyTo comes back through origin to convertCurrent,
        // which needs the frame set here.
        out.origin = this;
        conversion_->current = &frame;
      }
      if (onFrame_) {
        auto keep = shared_from_this();
        // A copy, so the callback may replace onFrame_ while it is running.
        auto fn = onFrame_;
        fn(out);
      }
      // Cleared before the unmap, so a later copyTo finds no picture and returns instead of
      // reading released memory.
      conversion_->current = nullptr;
      gst_video_frame_unmap(&frame);
    }
  }
  gst_sample_unref(sample);
}

void VideoRenderer::convertCurrent(std::uint8_t *out, int outStride) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto &c = *conversion_;
  if (c.current == nullptr) {
    return;
  }
  const GstVideoInfo &in = c.current->info;
  // Building a converter is costly, so it is kept until the input format, size or target stride
  // changes.
  if (c.converter == nullptr || !gst_video_info_is_equal(&in, &c.in) ||
      GST_VIDEO_INFO_PLANE_STRIDE(&c.out, 0) != outStride) {
    if (c.converter != nullptr) {
      gst_video_converter_free(c.converter);
    }
    c.in = in;
    gst_video_info_set_format(&c.out, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_INFO_WIDTH(&in),
                              GST_VIDEO_INFO_HEIGHT(&in));
    // The caller's stride replaces the default one, and the total size must follow it because the
    // buffer below is wrapped with that size.
    GST_VIDEO_INFO_PLANE_STRIDE(&c.out, 0) = outStride;
    GST_VIDEO_INFO_SIZE(&c.out) = gsize(outStride) * gsize(GST_VIDEO_INFO_HEIGHT(&in));
    // 8 bits in and out: dithering would only add noise.
    c.converter = gst_video_converter_new(
        &c.in, &c.out,
        gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD,
                          GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE, nullptr));
    // The output stays unwritten; the null converter makes the next call try again.
    if (c.converter == nullptr) {
      return;
    }
  }
  // Wraps the caller's memory without copying or owning it, so the converter writes straight into
  // out, which must hold outStride * height bytes.
  GstBuffer *target = gst_buffer_new_wrapped_full(GstMemoryFlags(0), out, GST_VIDEO_INFO_SIZE(&c.out),
                                                  0, GST_VIDEO_INFO_SIZE(&c.out), nullptr, nullptr);
  GstVideoFrame dest;
  if (gst_video_frame_map(&dest, &c.out, target, GST_MAP_WRITE)) {
    gst_video_converter_frame(c.converter, c.current, &dest);
    gst_video_frame_unmap(&dest);
  }
  gst_buffer_unref(target);
}

}  // namespace quvo::webrtc
