#pragma once
// Pictures of a viewer session's received screen for the device picture store: which stream
// the session's renderer shows, and its newest frame as a small PNG.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/device_thumbnail_watch.hpp"

namespace quvo::webrtc {
class VideoRenderer;
}

namespace quvo::app {

// The longest side of a stored device picture, in pixels.
inline constexpr int kStillLongSide = 240;

// The newest frame of the renderer's stream as PNG, scaled down with its aspect kept so its
// longer side is at most `kStillLongSide`; none before the first frame.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> rendererStillPng(
    const quvo::webrtc::VideoRenderer &renderer);

// The watch's services over the session's video renderer.
[[nodiscard]] DeviceThumbnailWatch::Services rendererThumbnailServices();

}  // namespace quvo::app
