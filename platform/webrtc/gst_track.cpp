/*
 * Runs a source pipeline whose appsink pushes samples into a frame hub, or wraps a hub fed from
 * elsewhere, and ends the track on stop, stream end or error. Samples go to the hub straight from
 * the streaming thread, while bus messages and stopping are handled on the main thread. Stopping
 * is final: the pipeline is dropped and a later stop does nothing.
 */
#include "platform/webrtc/gst_track.hpp"

#include <gst/app/gstappsink.h>

#include <stdexcept>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

namespace {

std::string newId() {
  GCharPtr uuid(g_uuid_string_random());
  return uuid.get();
}

// Runs on the streaming thread. The pulled sample is this function's own reference, released after
// the push; a null sample, as at end of stream, is skipped.
GstFlowReturn newSampleCb(GstAppSink *sink, gpointer data) {
  auto *hub = static_cast<std::shared_ptr<FrameHub> *>(data);
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample != nullptr) {
    (*hub)->push(sample);
    gst_sample_unref(sample);
  }
  return GST_FLOW_OK;
}

}  // namespace

GstTrack::GstTrack(TrackKind kind, std::string label, std::shared_ptr<FrameHub> hub)
    : id_(newId()), kind_(kind), label_(std::move(label)), hub_(std::move(hub)) {}

std::shared_ptr<GstTrack> GstTrack::fromPipeline(TrackKind kind, std::string label,
                                                 const std::string &description) {
  QUVO_WEBRTC_MAIN_THREAD();
  ensureGstreamer();
  // The shared_ptr has to exist before start runs, because start takes weak_from_this, which would
  // still be empty inside a constructor.
  auto track = std::make_shared<GstTrack>(kind, std::move(label), std::make_shared<FrameHub>());
  track->start(description);
  return track;
}

void GstTrack::start(const std::string &description) {
  GError *raw = nullptr;
  GstElement *pipeline = gst_parse_launch(description.c_str(), &raw);
  GErrorPtr error(raw);
  if (pipeline == nullptr) {
    throw std::runtime_error("cannot build the " + label_ + " source: " +
                             (error ? error->message : "unknown"));
  }
  pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(pipeline)));
  GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
  if (!sink) {
    throw std::runtime_error("source pipeline without a sink");
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = newSampleCb;
  // The callback gets its own heap-held share of the hub, so the hub outlives any sample still in
  // flight; the notify frees that share with the callbacks.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks,
                             new std::shared_ptr<FrameHub>(hub_), [](gpointer d) {
                               delete static_cast<std::shared_ptr<FrameHub> *>(d);
                             });

  GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
  // Weak, because a strong pointer in the watch would keep the track alive until the watch is
  // removed, and the destructor that removes it would not run.
  auto *weak = new std::weak_ptr<GstTrack>(weak_from_this());
  busWatch_ = gst_bus_add_watch_full(
      bus.get(), G_PRIORITY_DEFAULT,
      [](GstBus *, GstMessage *message, gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<GstTrack> *>(data)->lock()) {
          self->onBusMessage(message);
        }
        return G_SOURCE_CONTINUE;
      },
      weak, [](gpointer d) { delete static_cast<std::weak_ptr<GstTrack> *>(d); });

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    stop();
    throw std::runtime_error("the " + label_ + " source did not start");
  }
}

void GstTrack::onBusMessage(GstMessage *message) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError *raw = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &raw, &debug);
    GErrorPtr error(raw);
    GCharPtr dbg(debug);
    g_warning("track %s (%s): %s (%s)", id_.c_str(), label_.c_str(), error->message,
              dbg ? dbg.get() : "");
    // This removes the very watch being dispatched; GLib ignores the G_SOURCE_CONTINUE returned
    // afterwards for a source already destroyed.
    stop();
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    stop();
  }
}

// After stop() the hook, watch and pipeline are already cleared, so nothing runs twice. An element
// must reach the NULL state before its last reference goes.
GstTrack::~GstTrack() {
  if (stopHook_) {
    stopHook_();
  }
  if (busWatch_ != 0) {
    g_source_remove(busWatch_);
  }
  if (pipeline_) {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }
}

bool GstTrack::enabled() const { return hub_->enabled(); }

void GstTrack::setEnabled(bool enabled) {
  QUVO_WEBRTC_MAIN_THREAD();
  hub_->setEnabled(enabled);
}

void GstTrack::stop() {
  QUVO_WEBRTC_MAIN_THREAD();
  if (ended_) {
    return;
  }
  // Set before the hook runs, so a hook that calls stop() again returns at once.
  ended_ = true;
  if (stopHook_) {
    auto hook = std::move(stopHook_);
    stopHook_ = nullptr;
    hook();
  }
  if (busWatch_ != 0) {
    g_source_remove(busWatch_);
    busWatch_ = 0;
  }
  if (pipeline_) {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    pipeline_.reset();
  }
}

}  // namespace quvo::webrtc
