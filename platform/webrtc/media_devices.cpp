/*
 * Takes RGB pictures from a short-lived pipeline or a running track, and builds synthetic test
 * tracks. grabStill starts a pipeline and suspends until a sample or the time limit completes a
 * shared state; pixels are copied on the streaming thread and handed over on the main loop.
 * stillOf works synchronously on the hub's latest sample.
 */
#include "platform/webrtc/media_devices.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstring>
#include <stdexcept>

#include "platform/async/timers.hpp"
#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

namespace {

// With drop=true a full queue sheds its oldest frame instead of blocking the source, and
// sync=false hands frames over without waiting for the clock.
const char kVideoTail[] =
    " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 "
    "drop=true";
const char kAudioTail[] =
    " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink "
    "name=sink sync=false max-buffers=20 drop=true";

// A GStreamer fraction with a floor of one: 30 gives "30/1", while 0 or a negative rate gives
// "1/1".
std::string rate(int fps) { return std::to_string(std::max(1, fps)) + "/1"; }

// Owned by the waiting coroutine; the sink callback and the timer hold weak pointers, so a sample
// or timeout that arrives after the coroutine has gone finds nothing to complete.
struct StillState {
  async::Completer<std::optional<Still>> done;
  GstPtr<GstElement> pipeline;
  async::Timer timer;
};

}  // namespace

async::Task<std::optional<Still>> grabStill(std::string description, int limitMs) {
  QUVO_WEBRTC_MAIN_THREAD();
  ensureGstreamer();
  auto state = std::make_shared<StillState>();
  GError *raw = nullptr;
  GstElement *pipeline = gst_parse_launch(description.c_str(), &raw);
  GErrorPtr error(raw);
  if (pipeline == nullptr) {
    // A line that does not parse raises an error, whereas a failed start or a timeout gives an
    // empty result.
    throw std::runtime_error(std::string("still: ") + (error ? error->message : "bad pipeline"));
  }
  state->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(pipeline)));
  GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (sample == nullptr) {
      return GST_FLOW_EOS;
    }
    std::optional<Still> still;
    GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    Still out;
    gst_structure_get_int(s, "width", &out.width);
    gst_structure_get_int(s, "height", &out.height);
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (out.width > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // Rows of RGB are padded to 4 bytes in GStreamer; keep them tightly packed.
      const std::size_t row = std::size_t(out.width) * 3;
      // Rounds up to a multiple of 4: a width of 5 gives a row of 15 bytes and a stride of 16, a
      // width of 4 gives 12 for both.
      const std::size_t stride = (row + 3) & ~std::size_t(3);
      out.rgb.resize(row * out.height);
      // The last row may come without its padding: at 5 x 2 a 31-byte buffer still passes for y =
      // 1, since 32 <= 31 + 1. Rows beyond a shorter buffer stay zero from the resize.
      for (int y = 0; y < out.height && (y + 1) * stride <= map.size + (stride - row); ++y) {
        std::memcpy(out.rgb.data() + y * row, map.data + y * stride, row);
      }
      gst_buffer_unmap(buffer, &map);
      still = std::move(out);
    }
    gst_sample_unref(sample);
    // Copied out of `data`, because the sink may free its own copy before the main loop runs the
    // closure.
    auto weak = *static_cast<std::weak_ptr<StillState> *>(data);
    postFromStreamingThread([weak, still = std::move(still)]() mutable {
      if (auto st = weak.lock()) {
        st->done.complete(std::move(still));
      }
    });
    // One picture is enough, so end of stream tells upstream to stop pushing.
    return GST_FLOW_EOS;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                             new std::weak_ptr<StillState>(state), [](gpointer d) {
                               delete static_cast<std::weak_ptr<StillState> *>(d);
                             });
  std::weak_ptr<StillState> weak = state;
  state->timer = async::systemTimers().after(async::Millis(limitMs), [weak] {
    if (auto st = weak.lock()) {
      st->done.complete(std::nullopt);
    }
  });
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    co_return std::nullopt;
  }
  auto result = co_await state->done;
  // The pipeline is shut down here and not in the sink callback, because a streaming thread that
  // stops its own pipeline would wait for itself.
  gst_element_set_state(state->pipeline.get(), GST_STATE_NULL);
  co_return result;
}

std::optional<Still> stillOf(const TrackPtr &track, int width, int height) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto gst = std::dynamic_pointer_cast<GstTrack>(track);
  if (!gst || gst->kind() != TrackKind::Video) {
    return std::nullopt;
  }
  GstSample *latest = gst->hub()->latest();
  if (latest == nullptr) {
    return std::nullopt;
  }
  // Pinning square pixels keeps the scaler from reaching the requested size by changing the pixel
  // shape, which would look stretched when shown as plain RGB.
  GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  GError *raw = nullptr;
  // Blocks the calling main thread for up to one second while it converts.
  GstSample *converted = gst_video_convert_sample(latest, caps.get(), GST_SECOND, &raw);
  GErrorPtr error(raw);
  gst_sample_unref(latest);
  if (converted == nullptr) {
    return std::nullopt;
  }
  Still out{{}, width, height};
  GstVideoInfo info;
  GstVideoFrame frame;
  if (gst_video_info_from_caps(&info, gst_sample_get_caps(converted)) &&
      gst_video_frame_map(&frame, &info, gst_sample_get_buffer(converted), GST_MAP_READ)) {
    const std::size_t row = std::size_t(width) * 3;
    out.rgb.resize(row * height);
    // The stride comes from the mapped frame because rows may be padded; the copy takes width * 3
    // bytes from each and packs them without gaps.
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto *data = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.rgb.data() + y * row, data + std::size_t(y) * stride, row);
    }
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(converted);
  // Still empty when the converted frame could not be mapped.
  if (out.rgb.empty()) {
    return std::nullopt;
  }
  return out;
}

// `pattern` goes into the launch line as it stands, so it must be a value videotestsrc accepts.
// is-live paces the frames in real time, which the unsynchronised sink would not do.
TrackPtr testVideoTrack(int width, int height, int frameRate, const std::string &pattern) {
  return GstTrack::fromPipeline(
      TrackKind::Video, "test video",
      "videotestsrc is-live=true pattern=" + pattern + " ! video/x-raw,width=" +
          std::to_string(width) + ",height=" + std::to_string(height) +
          ",framerate=" + rate(frameRate) + kVideoTail);
}

TrackPtr testAudioTrack() {
  return GstTrack::fromPipeline(TrackKind::Audio, "test audio",
                                std::string("audiotestsrc is-live=true wave=sine") + kAudioTail);
}

}  // namespace quvo::webrtc
