#include "platform/webrtc/media_devices.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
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

constexpr char kX11Prefix[] = "x11:";

std::vector<ScreenSource> x11Monitors() {
  std::vector<ScreenSource> out;
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return out;
  }
  int count = 0;
  XRRMonitorInfo *monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; i < count; ++i) {
    ScreenSource s;
    char *name = XGetAtomName(display, monitors[i].name);
    s.name = name != nullptr ? name : "Screen " + std::to_string(i + 1);
    if (name != nullptr) {
      XFree(name);
    }
    s.id = kX11Prefix + s.name;
    s.x = monitors[i].x;
    s.y = monitors[i].y;
    s.width = monitors[i].width;
    s.height = monitors[i].height;
    out.push_back(std::move(s));
  }
  if (monitors != nullptr) {
    XRRFreeMonitors(monitors);
  }
  if (out.empty()) {
    // No RandR monitors: the whole screen is the one source.
    Screen *screen = DefaultScreenOfDisplay(display);
    out.push_back(ScreenSource{std::string(kX11Prefix) + "screen", "Screen", 0, 0,
                               WidthOfScreen(screen), HeightOfScreen(screen), {}, 0, 0});
  }
  XCloseDisplay(display);
  return out;
}

std::string ximageSource(const ScreenSource &s) {
  return "ximagesrc use-damage=false show-pointer=true startx=" + std::to_string(s.x) +
         " starty=" + std::to_string(s.y) + " endx=" + std::to_string(s.x + s.width - 1) +
         " endy=" + std::to_string(s.y + s.height - 1);
}

std::string rate(int fps) { return std::to_string(std::max(1, fps)) + "/1"; }

const char kVideoTail[] =
    " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 "
    "drop=true";
const char kAudioTail[] =
    " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink "
    "name=sink sync=false max-buffers=20 drop=true";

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
      const std::size_t stride = (row + 3) & ~std::size_t(3);
      out.rgb.resize(row * out.height);
      for (int y = 0; y < out.height && (y + 1) * stride <= map.size + (stride - row); ++y) {
        std::memcpy(out.rgb.data() + y * row, map.data + y * stride, row);
      }
      gst_buffer_unmap(buffer, &map);
      still = std::move(out);
    }
    gst_sample_unref(sample);
    auto weak = *static_cast<std::weak_ptr<StillState> *>(data);
    postFromStreamingThread([weak, still = std::move(still)]() mutable {
      if (auto st = weak.lock()) {
        st->done.complete(std::move(still));
      }
    });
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
  gst_element_set_state(state->pipeline.get(), GST_STATE_NULL);
  co_return result;
}

async::Task<std::vector<ScreenSource>> GstMediaDevices::screens(int thumbnailWidth,
                                                                int thumbnailHeight) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto sources = x11Monitors();
  if (thumbnailWidth > 0 && thumbnailHeight > 0) {
    for (auto &s : sources) {
      // Scaled with its aspect kept, bordered to the asked size.
      auto still = co_await grabStill(
          ximageSource(s) + " num-buffers=1 ! videoconvert ! videoscale add-borders=true ! "
                            "video/x-raw,format=RGB,pixel-aspect-ratio=1/1,width=" +
          std::to_string(thumbnailWidth) + ",height=" + std::to_string(thumbnailHeight) +
          " ! appsink name=sink sync=false");
      if (still) {
        s.thumbnail = std::move(still->rgb);
        s.thumbnailWidth = still->width;
        s.thumbnailHeight = still->height;
      }
    }
  }
  co_return sources;
}

async::Task<StreamPtr> GstMediaDevices::displayMedia(DisplayMediaOptions options) {
  QUVO_WEBRTC_MAIN_THREAD();
  ensureGstreamer();
  std::string description;
  if (options_.testSources) {
    description = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" +
                  std::to_string(options_.testWidth) + ",height=" +
                  std::to_string(options_.testHeight) + ",framerate=" + rate(options.frameRate) +
                  kVideoTail;
  } else if (options.pipewireFd >= 0 && options.pipewireNode) {
    description = "pipewiresrc fd=" + std::to_string(options.pipewireFd) +
                  " path=" + std::to_string(*options.pipewireNode) +
                  " always-copy=true do-timestamp=true ! videorate ! video/x-raw,framerate=" +
                  rate(options.frameRate) + kVideoTail;
  } else {
    auto monitors = x11Monitors();
    if (monitors.empty()) {
      throw std::runtime_error("no display to capture");
    }
    const ScreenSource *chosen = &monitors.front();
    if (options.sourceId) {
      chosen = nullptr;
      for (auto &m : monitors) {
        if (m.id == *options.sourceId) {
          chosen = &m;
        }
      }
      if (chosen == nullptr) {
        throw std::runtime_error("the screen is no longer there");
      }
    }
    description = ximageSource(*chosen) + " ! video/x-raw,framerate=" + rate(options.frameRate) +
                  kVideoTail;
  }
  auto stream = MediaStream::create();
  stream->addTrack(GstTrack::fromPipeline(TrackKind::Video, "screen", description));
  if (options.audio) {
    // Desktop sound: the monitor of the default output.
    stream->addTrack(GstTrack::fromPipeline(
        TrackKind::Audio, "desktop audio",
        options_.testSources ? std::string("audiotestsrc is-live=true wave=sine") + kAudioTail
                             : std::string("pulsesrc device=@DEFAULT_MONITOR@") + kAudioTail));
  }
  co_return stream;
}

async::Task<StreamPtr> GstMediaDevices::userMedia(bool audio, bool video) {
  QUVO_WEBRTC_MAIN_THREAD();
  ensureGstreamer();
  if (video) {
    throw std::runtime_error("camera capture is not offered");
  }
  auto stream = MediaStream::create();
  if (audio) {
    stream->addTrack(GstTrack::fromPipeline(
        TrackKind::Audio, "microphone",
        options_.testSources ? std::string("audiotestsrc is-live=true wave=sine") + kAudioTail
                             : std::string("pulsesrc") + kAudioTail));
  }
  co_return stream;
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
  GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                      "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  GError *raw = nullptr;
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
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto *data = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.rgb.data() + y * row, data + std::size_t(y) * stride, row);
    }
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(converted);
  if (out.rgb.empty()) {
    return std::nullopt;
  }
  return out;
}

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
