#pragma once
// Capture sources: the list of screens with thumbnails, screen capture of one monitor at a
// frame rate (X11 through ximagesrc over the monitor's rectangle, Wayland through the portal
// frame source), the microphone, and test sources for tests.

#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/webrtc/media_stream.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::webrtc {

struct DisplayMediaOptions {
  std::optional<std::string> sourceId;  // from `screens`; none: the whole X screen
  int frameRate = 30;
  bool audio = false;
};

class MediaDevices {
 public:
  virtual ~MediaDevices() = default;
  // Monitors of the display, each with a thumbnail of the given size (0 x 0: none).
  virtual async::Task<std::vector<ScreenSource>> screens(int thumbnailWidth,
                                                         int thumbnailHeight) = 0;
  virtual async::Task<StreamPtr> displayMedia(DisplayMediaOptions options) = 0;
  // The microphone (audio) and, when asked, a camera (not offered: fails).
  virtual async::Task<StreamPtr> userMedia(bool audio, bool video) = 0;
};

// A single picture of `description` (a gst-launch line ending in an appsink named "sink"
// that gives RGB), or none when no frame came within `limitMs`.
struct Still {
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
};
async::Task<std::optional<Still>> grabStill(std::string description, int limitMs = 3000);

// The track's latest frame as RGB scaled to `width` x `height` (aspect kept, bordered), for
// thumbnails; none before the first frame or for a track not made by this facility.
std::optional<Still> stillOf(const TrackPtr &track, int width, int height);

// Pattern sources for tests and benchmarks.
TrackPtr testVideoTrack(int width, int height, int frameRate, const std::string &pattern = "ball");
TrackPtr testAudioTrack();

}  // namespace quvo::webrtc
