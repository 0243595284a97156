/*
 * Decides whether PNG bytes may be taken as a clipboard image, and holds the channel of an image
 * transfer. The tests run in a fixed order: header, side limit, chunk walk, decoder. The later
 * ones read at fixed offsets without a length check of their own, so they rely on the header test
 * having passed. The transfer object keeps the channel it was last given until stop(), which the
 * destructor also calls, closes it.
 */
#include "app/session/clipboard_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>

#include "app/session/session_platform.hpp"
#include "platform/text/utf16.hpp"

namespace quvo::app {

namespace {

constexpr std::uint32_t kMaxSide = 8192;

// Each byte is widened before its shift, since a plain byte becomes a signed int and shifting it
// by 24 could reach the sign bit. Bytes 00 00 20 00 give 8192.
std::uint32_t bigEndian(const std::uint8_t *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool chunksValid(const std::vector<std::uint8_t> &bytes) {
  const std::size_t size = bytes.size();
  std::size_t at = 8;
  bool data = false;
  // The 12 bytes are a chunk's length, type and checksum. The subtraction cannot wrap, because the
  // fit test below keeps `at` within `size`. With chunks of 13, 0 and 0 data bytes, `at` goes 8,
  // 33, 45 and the last chunk ends at 57.
  while (size - at >= 12) {
    const std::size_t length = bigEndian(bytes.data() + at);
    const std::uint8_t *type = bytes.data() + at + 4;
    if (length > size - at - 12) {
      return false;  // the chunk does not fit in what remains
    }
    if (std::memcmp(type, "acTL", 4) == 0) {
      return false;  // an animated PNG
    }
    data = data || std::memcmp(type, "IDAT", 4) == 0;
    const std::size_t end = at + 12 + length;
    if (std::memcmp(type, "IEND", 4) == 0) {
      return length == 0 && end == size && data;
    }
    at = end;
  }
  return false;  // no "IEND", or a tail too short for a chunk
}

bool decodesAsOneFrame(const std::vector<std::uint8_t> &bytes) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) {
    return false;
  }
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) != FALSE;
  // Closed even after a failed write, as a loader must be closed before its last reference goes;
  // closing also reports data that ended too early.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbufAnimation *animation = gdk_pixbuf_loader_get_animation(loader);
  const bool still = animation != nullptr && gdk_pixbuf_animation_is_static_image(animation) &&
                     gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_object_unref(loader);  // the decoded frame goes with it
  return written && closed && still;
}

}  // namespace

bool clipboardImageValid(const std::vector<std::uint8_t> &bytes) {
  if (!SessionPlatform::isClipboardPng(bytes)) {
    return false;
  }
  // Width stands at byte 16 and height at byte 20. A side of 8192 passes and 8193 fails, which
  // bounds the decoder's memory before it runs.
  if (bigEndian(bytes.data() + 16) > kMaxSide || bigEndian(bytes.data() + 20) > kMaxSide) {
    return false;
  }
  return chunksValid(bytes) && decodesAsOneFrame(bytes);
}

ClipboardImageTransfer::ClipboardImageTransfer() : live_(std::make_shared<bool>(true)) {}

ClipboardImageTransfer::~ClipboardImageTransfer() { stop(); }

void ClipboardImageTransfer::stop() {
  *live_ = false;
  live_ = std::make_shared<bool>(true);
  if (channel_) {
    channel_->close();
    channel_.reset();
  }
}

quvo::async::Task<bool> ClipboardImageTransfer::send(quvo::webrtc::DataChannelPtr channel,
                                                     std::vector<std::uint8_t> bytes) {
  (void)bytes;
  channel_ = std::move(channel);
  co_return false;
}

void ClipboardImageTransfer::receive(
    quvo::webrtc::DataChannelPtr channel, std::int64_t size,
    std::function<void(std::optional<std::vector<std::uint8_t>>)> done,
    std::function<bool()> active) {
  (void)size;
  (void)active;
  channel_ = std::move(channel);
  done(std::nullopt);
}

}  // namespace quvo::app
