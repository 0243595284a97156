/*
 * Keeps one reference to the newest sample and, while enabled, runs the subscribed sinks on the
 * pushing thread.
 */
#include "platform/webrtc/frame_hub.hpp"

#include <vector>

namespace quvo::webrtc {

FrameHub::~FrameHub() {
  if (latest_ != nullptr) {
    gst_sample_unref(latest_);
  }
}

std::uint64_t FrameHub::subscribe(Sink sink) {
  std::lock_guard lock(mutex_);
  const auto id = nextId_++;
  sinks_.emplace(id, std::make_shared<Sink>(std::move(sink)));
  return id;
}

void FrameHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void FrameHub::push(GstSample *sample) {
  std::vector<std::shared_ptr<Sink>> targets;
  {
    std::lock_guard lock(mutex_);
    // The new reference is taken before the old one goes, so pushing the same sample twice cannot
    // free it.
    gst_sample_ref(sample);
    if (latest_ != nullptr) {
      gst_sample_unref(latest_);
    }
    latest_ = sample;
    if (!enabled_) {
      return;
    }
    targets.reserve(sinks_.size());
    for (auto &[id, sink] : sinks_) {
      targets.push_back(sink);
    }
  }
  // Sinks run outside the lock, so one may unsubscribe itself; its copied pointer keeps it alive.
  ++samples_;
  for (auto &sink : targets) {
    (*sink)(sample);
  }
}

GstSample *FrameHub::latest() const {
  std::lock_guard lock(mutex_);
  return latest_ != nullptr ? gst_sample_ref(latest_) : nullptr;
}

}  // namespace quvo::webrtc
