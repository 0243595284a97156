#pragma once
// Capture through GStreamer: X11 monitors via XRandR and our own screen source (only what
// changed is read), Wayland screen casts from the portal frame source (pipewiresrc), the
// microphone via pulsesrc, and pattern sources for tests.

#include "platform/webrtc/media_devices.hpp"

namespace quvo::webrtc {

class GstMediaDevices final : public MediaDevices {
 public:
  struct Options {
    // Pattern sources in place of the screen's and the microphone's (tests, benchmarks).
    bool testSources = false;
    int testWidth = 1920, testHeight = 1080;
  };
  GstMediaDevices() = default;
  explicit GstMediaDevices(Options options) : options_(options) {}

  async::Task<std::vector<ScreenSource>> screens(int thumbnailWidth, int thumbnailHeight) override;
  async::Task<StreamPtr> displayMedia(DisplayMediaOptions options) override;
  async::Task<StreamPtr> userMedia(bool audio, bool video) override;

 private:
  Options options_;
};

}  // namespace quvo::webrtc
