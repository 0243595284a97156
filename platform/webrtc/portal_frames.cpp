#include "platform/webrtc/portal_frames.hpp"

#include <gst/app/gstappsink.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A repeated last frame keeps a still screen flowing, so that a sender added later (once
// the security code is compared) still gets a picture; the portal sends frames on damage.
constexpr guint kKeepaliveMs = 500;
// When the desktop stops casting (its session gone, the stream removed), pipewiresrc posts
// nothing and simply delivers no more frames. With the repeated frame above a live stream
// is never silent this long, so silence this long is its end.
constexpr gint64 kSilenceUs = 6 * G_USEC_PER_SEC;

struct Subscriber {
  QuvoPortalFrameSink sink;
  void *data;
  void (*release)(void *);
  ~Subscriber() {
    if (release != nullptr) release(data);
  }
};

// The one attached stream. Its pipeline is touched from the caller's thread; the streaming
// threads read the subscribers and report the end under the lock.
struct PortalFrames {
  std::mutex mutex;
  GstElement *pipeline = nullptr;
  int fd = -1;
  void (*ended)(void *) = nullptr;
  void *endedData = nullptr;
  bool endReported = false;
  std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
  std::uint64_t nextId = 1;
  std::atomic<int> width{0}, height{0};
  std::atomic<gint64> lastFrame{0};  // monotonic time of the latest frame (or of the attach)
  guint silenceWatch = 0;            // source on the main context; touched there only
};

PortalFrames &frames() {
  static PortalFrames instance;
  return instance;
}

void ensureGstreamerStarted() {
  if (!gst_is_initialized()) {
    gst_init_check(nullptr, nullptr, nullptr);
  }
}

GstFlowReturn newSampleCb(GstAppSink *sink, gpointer) {
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) {
    return GST_FLOW_OK;
  }
  auto &f = frames();
  f.lastFrame = g_get_monotonic_time();
  if (GstCaps *caps = gst_sample_get_caps(sample)) {
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
      f.width = w;
      f.height = h;
    }
  }
  std::vector<std::shared_ptr<Subscriber>> targets;
  {
    std::lock_guard lock(f.mutex);
    for (auto &[id, subscriber] : f.subscribers) targets.push_back(subscriber);
  }
  // Outside the lock: a sink may take its time, and unsubscribing must not wait on it.
  for (auto &subscriber : targets) {
    subscriber->sink(sample, subscriber->data);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// The end of the attached stream, reported once to whoever watches.
void reportEnded() {
  auto &f = frames();
  void (*ended)(void *) = nullptr;
  void *data = nullptr;
  {
    std::lock_guard lock(f.mutex);
    if (!f.endReported && f.ended != nullptr) {
      f.endReported = true;
      ended = f.ended;
      data = f.endedData;
    }
  }
  if (ended != nullptr) {
    ended(data);
  }
}

gboolean silenceCb(gpointer) {
  auto &f = frames();
  if (g_get_monotonic_time() - f.lastFrame < kSilenceUs) {
    return G_SOURCE_CONTINUE;
  }
  f.silenceWatch = 0;
  reportEnded();
  return G_SOURCE_REMOVE;
}

// Runs on the thread that posts the message: the end is reported from there, once.
GstBusSyncReply busMessageCb(GstBus *, GstMessage *message, gpointer) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) {
    return GST_BUS_PASS;
  }
  if (type == GST_MESSAGE_ERROR) {
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    g_warning("quvo: portal frames: %s", error != nullptr ? error->message : "stream error");
    g_clear_error(&error);
  }
  reportEnded();
  return GST_BUS_DROP;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool QuvoPortalFramesAvailable() {
  ensureGstreamerStarted();
  GstElementFactory *factory = gst_element_factory_find("pipewiresrc");
  if (factory == nullptr) {
    return false;
  }
  gst_object_unref(factory);
  return true;
}

__attribute__((visibility("default"))) bool QuvoPortalFramesAttach(int fd, std::uint32_t node) {
  QuvoPortalFramesDetach();
  if (fd < 0) {
    return false;
  }
  ensureGstreamerStarted();
  GError *error = nullptr;
  GstElement *pipeline = gst_parse_launch(
      "pipewiresrc name=src always-copy=true ! videoconvert ! video/x-raw,format=BGRx ! "
      "appsink name=sink sync=false max-buffers=2 drop=true",
      &error);
  if (pipeline == nullptr) {
    g_warning("quvo: portal frames: %s", error != nullptr ? error->message : "no pipeline");
    g_clear_error(&error);
    return false;
  }
  g_clear_error(&error);
  gst_object_ref_sink(pipeline);
  GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  const std::string path = std::to_string(node);
  g_object_set(src, "fd", fd, "path", path.c_str(), nullptr);
  const bool keepalive =
      g_object_class_find_property(G_OBJECT_GET_CLASS(src), "keepalive-time") != nullptr;
  if (keepalive) {
    g_object_set(src, "keepalive-time", static_cast<gint>(kKeepaliveMs), nullptr);
  }
  gst_object_unref(src);
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = newSampleCb;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
  gst_object_unref(sink);
  GstBus *bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, busMessageCb, nullptr, nullptr);
  gst_object_unref(bus);

  auto &f = frames();
  {
    std::lock_guard lock(f.mutex);
    f.endReported = false;
    f.ended = nullptr;
    f.width = 0;
    f.height = 0;
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return false;
  }
  f.lastFrame = g_get_monotonic_time();
  if (keepalive) {
    // Without repeated frames a still screen is silent too, and no end can be told.
    f.silenceWatch = g_timeout_add_seconds(1, silenceCb, nullptr);
  }
  std::lock_guard lock(f.mutex);
  f.pipeline = pipeline;
  f.fd = fd;
  return true;
}

__attribute__((visibility("default"))) void QuvoPortalFramesWatch(void (*ended)(void *),
                                                                  void *data) {
  auto &f = frames();
  std::lock_guard lock(f.mutex);
  f.ended = ended;
  f.endedData = data;
}

__attribute__((visibility("default"))) bool QuvoPortalFramesSize(int *width, int *height) {
  auto &f = frames();
  const int w = f.width, h = f.height;
  if (w <= 0 || h <= 0) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

__attribute__((visibility("default"))) void QuvoPortalFramesDetach() {
  auto &f = frames();
  if (f.silenceWatch != 0) {
    g_source_remove(f.silenceWatch);
    f.silenceWatch = 0;
  }
  GstElement *pipeline = nullptr;
  int fd = -1;
  {
    std::lock_guard lock(f.mutex);
    pipeline = f.pipeline;
    fd = f.fd;
    f.pipeline = nullptr;
    f.fd = -1;
    // A stream stopped on purpose has not "ended".
    f.ended = nullptr;
    f.endedData = nullptr;
  }
  if (pipeline != nullptr) {
    // Outside the lock: stopping joins the streaming threads, which take it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  if (fd >= 0) {
    close(fd);
  }
  f.width = 0;
  f.height = 0;
}

__attribute__((visibility("default"))) std::uint64_t QuvoPortalFramesSubscribe(
    QuvoPortalFrameSink sink, void *data, void (*release)(void *)) {
  auto &f = frames();
  std::lock_guard lock(f.mutex);
  if (f.pipeline == nullptr || sink == nullptr) {
    return 0;
  }
  const std::uint64_t id = f.nextId++;
  f.subscribers[id] = std::shared_ptr<Subscriber>(new Subscriber{sink, data, release});
  return id;
}

__attribute__((visibility("default"))) void QuvoPortalFramesUnsubscribe(std::uint64_t id) {
  std::shared_ptr<Subscriber> gone;
  auto &f = frames();
  {
    std::lock_guard lock(f.mutex);
    auto it = f.subscribers.find(id);
    if (it != f.subscribers.end()) {
      gone = std::move(it->second);
      f.subscribers.erase(it);
    }
  }
  // Released here, or after a frame being delivered right now, whichever is last.
}
}
