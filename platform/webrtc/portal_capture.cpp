#include "platform/webrtc/portal_capture.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/portal_frames.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

namespace {

using Subscribe = std::uint64_t (*)(QuvoPortalFrameSink, void *, void (*)(void *));
using Unsubscribe = void (*)(std::uint64_t);

// What one subscription feeds: the track's hub, and the caps its frames go out with. The
// portal's stream has a variable rate (frames come on damage), which the sender's rate
// limit cannot negotiate: the frames are labelled with the capture's rate instead, as the
// X11 capture's are. Touched only from the frame source's streaming thread.
struct Feed {
  std::shared_ptr<FrameHub> hub;
  int frameRate;
  GstCaps *seen = nullptr;      // the stream's caps, as last received
  GstCaps *labelled = nullptr;  // the same with the capture's rate
  ~Feed() {
    if (seen != nullptr) gst_caps_unref(seen);
    if (labelled != nullptr) gst_caps_unref(labelled);
  }
};

// On the frame source's streaming thread.
void frameCb(GstSample *sample, void *data) {
  auto *feed = static_cast<Feed *>(data);
  GstCaps *caps = gst_sample_get_caps(sample);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  if (caps == nullptr || buffer == nullptr) return;
  if (feed->seen == nullptr || !gst_caps_is_equal(feed->seen, caps)) {
    gst_caps_replace(&feed->seen, caps);
    GstCaps *labelled = gst_caps_copy(caps);
    gst_caps_set_simple(labelled, "framerate", GST_TYPE_FRACTION, feed->frameRate, 1, nullptr);
    if (feed->labelled != nullptr) gst_caps_unref(feed->labelled);
    feed->labelled = labelled;
  }
  GstSample *out = gst_sample_new(buffer, feed->labelled, nullptr, nullptr);
  feed->hub->push(out);
  gst_sample_unref(out);
}

void releaseFeed(void *data) { delete static_cast<Feed *>(data); }

}  // namespace

TrackPtr portalScreenTrack(int frameRate) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto subscribe = reinterpret_cast<Subscribe>(dlsym(RTLD_DEFAULT, "QuvoPortalFramesSubscribe"));
  auto unsubscribe =
      reinterpret_cast<Unsubscribe>(dlsym(RTLD_DEFAULT, "QuvoPortalFramesUnsubscribe"));
  if (subscribe == nullptr || unsubscribe == nullptr) {
    return nullptr;
  }
  auto hub = std::make_shared<FrameHub>();
  auto *feed = new Feed{hub, std::max(1, frameRate)};
  const std::uint64_t id = subscribe(frameCb, feed, releaseFeed);
  if (id == 0) {
    delete feed;
    return nullptr;
  }
  auto track = std::make_shared<GstTrack>(TrackKind::Video, "screen", hub);
  track->setStopHook([unsubscribe, id] { unsubscribe(id); });
  return track;
}

}  // namespace quvo::webrtc
