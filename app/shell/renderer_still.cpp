/*
 * Turns the newest frame of a session's video stream into a small PNG and wraps that step as
 * services for the device picture watch. The stream and its dimensions are checked first, then the
 * target size is worked out, the frame is fetched as RGB and GdkPixbuf encodes it. Each check that
 * fails ends in an empty optional, so callers have a single "no picture" result to handle.
 */
#include "app/shell/renderer_still.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

#include "platform/webrtc/media_devices.hpp"
#include "platform/webrtc/video_renderer.hpp"
#include "platform/async/gerror_ptr.hpp"

namespace quvo::app {

namespace {

// A kept picture's size: the frame's, or scaled down so the longer side is the limit.
std::pair<int, int> stillSize(int width, int height) {
  const int longer = std::max(width, height);
  if (longer <= kStillLongSide) {
    return {width, height};
  }
  // A 1920x1080 frame gives a scale of 0.125 and a still of 240x135.
  const double scale = double(kStillLongSide) / longer;
  // A very thin frame could round to zero: 4000x5 has a scale of 0.06 and a height of 0.3, which
  // is raised to 1.
  return {std::max(1, int(std::lround(width * scale))),
          std::max(1, int(std::lround(height * scale)))};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> rendererStillPng(
    const quvo::webrtc::VideoRenderer &renderer) {
  const auto &stream = renderer.source();
  if (!stream || renderer.videoWidth() < 1 || renderer.videoHeight() < 1) {
    return std::nullopt;
  }
  const auto [width, height] = stillSize(renderer.videoWidth(), renderer.videoHeight());
  std::optional<quvo::webrtc::Still> still =
      quvo::webrtc::stillOf(stream->firstTrack(quvo::webrtc::TrackKind::Video), width, height);
  // GdkPixbuf is told below that rows are exactly width * 3 bytes, so any other buffer length
  // could make it read out of bounds.
  if (!still || still->rgb.size() != std::size_t(still->width) * still->height * 3) {
    return std::nullopt;
  }
  // The pixbuf borrows these pixels without copying, so `still` has to outlive it.
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(still->rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8,
                                               still->width, still->height, still->width * 3,
                                               nullptr, nullptr);
  if (pixbuf == nullptr) {
    return std::nullopt;
  }
  gchar *buffer = nullptr;
  gsize size = 0;
  quvo::GErrorPtr error;
  const gboolean saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", quvo::out(error), nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    g_warning("device picture: %s", error ? error->message : "not encoded");
    return std::nullopt;
  }
  std::vector<std::uint8_t> png(reinterpret_cast<std::uint8_t *>(buffer),
                                reinterpret_cast<std::uint8_t *>(buffer) + size);
  // GLib allocated the buffer, so it goes back through g_free once the vector holds a copy.
  g_free(buffer);
  return png;
}

DeviceThumbnailWatch::Services rendererThumbnailServices() {
  DeviceThumbnailWatch::Services services;
  services.shownStream = [](const ShellSession &session) -> const void * {
    auto renderer = session.renderer();
    if (!renderer || !renderer->source() || renderer->videoWidth() < 1 ||
        renderer->videoHeight() < 1) {
      return nullptr;
    }
    // The address only tells streams apart; it carries no ownership.
    return renderer->source().get();
  };
  services.still = [](const ShellSession &session) -> std::optional<std::vector<std::uint8_t>> {
    auto renderer = session.renderer();
    return renderer ? rendererStillPng(*renderer) : std::nullopt;
  };
  return services;
}

}  // namespace quvo::app
