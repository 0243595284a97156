/*
 * Turns a capture request into GStreamer pipeline descriptions ending in an appsink, and gathers
 * the resulting tracks in a stream. Monitors are read afresh from the X server, both to list them
 * with thumbnails and to resolve a chosen id into the rectangle to capture. Screen video comes
 * from the test pattern if configured, else from the portal's ready-made track, else from X11;
 * sound comes from a test tone or PulseAudio.
 */
#include "platform/webrtc/gst_media_devices.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <stdexcept>

#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/portal_capture.hpp"
#include "platform/webrtc/thread_check.hpp"
#include "platform/webrtc/x11_screen_source.hpp"

namespace quvo::webrtc {

namespace {

// A screen source is named by the decimal number of its monitor's name atom, the form the
// desktop host's display calls take; "0" is the whole screen when RandR lists no monitor.
std::vector<ScreenSource> x11Monitors() {
  std::vector<ScreenSource> out;
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return out;
  }
  // The count stays 0 when RandR returns nothing, so the loop is skipped and the whole-screen
  // entry below applies.
  int count = 0;
  XRRMonitorInfo *monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  for (int i = 0; i < count; ++i) {
    ScreenSource s;
    char *name = XGetAtomName(display, monitors[i].name);
    s.name = name != nullptr ? name : "Screen " + std::to_string(i + 1);
    if (name != nullptr) {
      XFree(name);
    }
    s.id = std::to_string(monitors[i].name);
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
    out.push_back(ScreenSource{"0", "Screen", 0, 0,
                               WidthOfScreen(screen), HeightOfScreen(screen), {}, 0, 0});
  }
  XCloseDisplay(display);
  return out;
}

// A second 1920x1080 monitor to the right of one the same size becomes x=1920 y=0 width=1920
// height=1080, in root window coordinates.
std::string screenSource(const ScreenSource &s) {
  return std::string(kScreenSourceFactory) + " show-pointer=true x=" + std::to_string(s.x) +
         " y=" + std::to_string(s.y) + " width=" + std::to_string(s.width) +
         " height=" + std::to_string(s.height);
}

// Clamped because a framerate of 0/1 stands for a variable rate in caps: 0 gives 1/1, 30 gives
// 30/1.
std::string rate(int fps) { return std::to_string(std::max(1, fps)) + "/1"; }

// The appsink hands frames over without waiting for the clock and keeps two at most; a slow reader
// loses the oldest instead of holding up the capture.
const char kVideoTail[] =
    " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 "
    "drop=true";
const char kAudioTail[] =
    " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink "
    "name=sink sync=false max-buffers=20 drop=true";

}  // namespace

async::Task<std::vector<ScreenSource>> GstMediaDevices::screens(int thumbnailWidth,
                                                                int thumbnailHeight) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto sources = x11Monitors();
  // Either size at zero or below skips the grabs. For 320x180, a 1920x1200 monitor is scaled by
  // 0.15 to 288x180, with 16 pixels of border left and right.
  if (thumbnailWidth > 0 && thumbnailHeight > 0) {
    for (auto &s : sources) {
      // Scaled with its aspect kept, bordered to the asked size.
      auto still = co_await grabStill(
          screenSource(s) + " num-buffers=1 ! videoconvert ! videoscale add-borders=true ! "
                            "video/x-raw,format=RGB,pixel-aspect-ratio=1/1,width=" +
          std::to_string(thumbnailWidth) + ",height=" + std::to_string(thumbnailHeight) +
          " ! appsink name=sink sync=false");
      // A grab without a result leaves the source in the list, just without a thumbnail.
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
  TrackPtr portal;
  if (options_.testSources) {
    description = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" +
                  std::to_string(options_.testWidth) + ",height=" +
                  std::to_string(options_.testHeight) + ",framerate=" + rate(options.frameRate) +
                  kVideoTail;
  } else if ((portal = portalScreenTrack(options.frameRate))) {
    // Wayland: the desktop portal's stream, which the desktop host attached to the portal
    // frame source before this capture.
  } else {
    // Only this branch looks at sourceId. The monitors are read again, so an id from an earlier
    // listing whose monitor has gone raises an error instead of capturing another screen.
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
    description = screenSource(*chosen) + " ! video/x-raw,framerate=" + rate(options.frameRate) +
                  kVideoTail;
  }
  auto stream = MediaStream::create();
  // With a portal track the description is still empty, so no pipeline may be built from it.
  stream->addTrack(portal ? portal
                          : GstTrack::fromPipeline(TrackKind::Video, "screen", description));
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
  // Refused before any source is opened, even when audio was asked for too. With both flags false
  // the caller gets a stream without tracks.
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

}  // namespace quvo::webrtc
