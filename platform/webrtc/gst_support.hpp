#pragma once
// RAII holders for GLib and GStreamer objects, one-time GStreamer start-up with a check of
// the elements the facility needs, and the way every GStreamer-thread event reaches the
// main loop.

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/gerror_ptr.hpp"

namespace quvo::webrtc {

struct GstObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) {
      gst_object_unref(p);
    }
  }
};
template <typename T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) {
      g_object_unref(p);
    }
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GstCapsUnref {
  void operator()(GstCaps *c) const {
    if (c != nullptr) {
      gst_caps_unref(c);
    }
  }
};
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;

struct GstStructureFree {
  void operator()(GstStructure *s) const {
    if (s != nullptr) {
      gst_structure_free(s);
    }
  }
};
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;

using quvo::GErrorPtr;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Starts GStreamer once. Throws std::runtime_error naming every element that is missing.
void ensureGstreamer();
// Names of the given element factories that are not installed.
std::vector<std::string> missingElements(const std::vector<std::string> &factories);

// Makes an element or throws std::runtime_error naming the missing factory.
GstElement *makeElement(const char *factory, const char *name = nullptr);

// Queues `fn` onto the main loop from a GStreamer thread: an idle source on the default
// context whose destroy notify frees the closure even when it never runs. Never runs inline,
// so events keep their order.
void postFromStreamingThread(std::function<void()> fn);

// Connects a handler whose closure is freed with the connection.
template <typename Data>
gulong connectWithData(gpointer instance, const char *signal, GCallback callback, Data *data) {
  return g_signal_connect_data(
      instance, signal, callback, data,
      [](gpointer d, GClosure *) { delete static_cast<Data *>(d); }, GConnectFlags(0));
}

}  // namespace quvo::webrtc
