/*
 * Starts GStreamer a single time per process, records whether the needed element factories exist,
 * and hands work from streaming threads to the main loop. The first ensureGstreamer call does the
 * start-up and the check; the outcome stays in a function static, so later calls give the same
 * result without checking again.
 */
#include "platform/webrtc/gst_support.hpp"

#include <mutex>
#include <stdexcept>

#include "platform/async/ops.hpp"
#include "platform/webrtc/x11_screen_source.hpp"

namespace quvo::webrtc {

namespace {
const std::vector<std::string> kRequired = {
    "webrtcbin", "nicesrc",     "nicesink",     "dtlssrtpenc", "sctpenc",      "appsrc",
    "appsink",   "videoconvert", "videoscale",  "videorate",   "vp8enc",       "vp8dec",
    "rtpvp8pay", "rtpvp8depay",  "opusenc",     "opusdec",     "rtpopuspay",   "rtpopusdepay",
    "audioconvert", "audioresample", "capsfilter", "queue"};
}  // namespace

std::vector<std::string> missingElements(const std::vector<std::string> &factories) {
  std::vector<std::string> missing;
  for (const auto &name : factories) {
    GstElementFactory *f = gst_element_factory_find(name.c_str());
    if (f == nullptr) {
      missing.push_back(name);
    } else {
      gst_object_unref(f);
    }
  }
  return missing;
}

void ensureGstreamer() {
  static std::once_flag once;
  static std::string failure;
  // Gaps are recorded here and thrown after the block: an exception leaving call_once would leave
  // the flag unset, and the next call would run start-up again.
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    registerScreenSource();
    auto missing = missingElements(kRequired);
    if (!missing.empty()) {
      failure = "GStreamer elements missing:";
      for (const auto &m : missing) {
        failure += " " + m;
      }
      g_warning("%s", failure.c_str());
    }
  });
  if (!failure.empty()) {
    throw std::runtime_error(failure);
  }
}

GstElement *makeElement(const char *factory, const char *name) {
  GstElement *e = gst_element_factory_make(factory, name);
  if (e == nullptr) {
    throw std::runtime_error(std::string("GStreamer element missing: ") + factory);
  }
  // The element still has its floating reference, which a bin takes over when the element is added
  // to it.
  return e;
}

void postFromStreamingThread(std::function<void()> fn) { async::postToMain(std::move(fn)); }

}  // namespace quvo::webrtc
