#pragma once
// The fan-out point of one track: its source pushes samples (on a GStreamer thread) and every
// consumer (a sender's encoder, a renderer, a still grab) receives them. Thread-safe by design,
// since both ends live on GStreamer threads; it holds no object of the main loop.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quvo::webrtc {

class FrameHub {
 public:
  using Sink = std::function<void(GstSample *)>;

  FrameHub() = default;
  ~FrameHub();
  FrameHub(const FrameHub &) = delete;
  FrameHub &operator=(const FrameHub &) = delete;

  std::uint64_t subscribe(Sink sink);
  // After this returns the sink may still see one sample that was being delivered.
  void unsubscribe(std::uint64_t id);
  // Delivers a sample to every consumer while enabled; keeps it as the latest either way.
  void push(GstSample *sample);
  // The latest sample (a new reference) or null.
  GstSample *latest() const;

  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }
  std::uint64_t samples() const { return samples_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Sink>> sinks_;
  std::uint64_t nextId_ = 1;
  GstSample *latest_ = nullptr;
  std::atomic<bool> enabled_{true};
  std::atomic<std::uint64_t> samples_{0};
};

}  // namespace quvo::webrtc
