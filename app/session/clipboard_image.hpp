#pragma once
// Clipboard images that cross a session: the strict check every PNG passes on the side that
// takes it, and the transfer of one image over a data channel of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/webrtc/data_channel.hpp"

namespace quvo::app {

// Beyond the header check of every clipboard PNG: each side at most 8192 pixels; a walk of
// the chunks from byte 8 in which every chunk fits in what remains, no "acTL" (an animated
// PNG) occurs, an "IDAT" occurs and the first "IEND" has length 0 and ends exactly at the
// last byte; then the image decoder must take it as one still frame. Reads nothing beyond
// the given bytes and decodes only after the walk passed.
[[nodiscard]] bool clipboardImageValid(const std::vector<std::uint8_t> &bytes);

// One clipboard image on its own channel, with the file-channel protocol: the giver sends
// pieces and a closing digest; the taker, on top of the file receiver's checks, takes only
// pieces of exactly the smaller of the bytes still expected and 65,536, and counts a channel
// that closes before the bytes were committed as a failed transfer.
class ClipboardImageTransfer {
 public:
  static constexpr std::size_t kPieceBytes = 65536;
  static constexpr std::size_t kMaxTextChars = 100;

  ClipboardImageTransfer();
  ~ClipboardImageTransfer();
  ClipboardImageTransfer(const ClipboardImageTransfer &) = delete;
  ClipboardImageTransfer &operator=(const ClipboardImageTransfer &) = delete;

  // Giver: sends `bytes` as "clipboard.png" over `channel`; false (or a failure) when the
  // transfer did not complete.
  [[nodiscard]] quvo::async::Task<bool> send(quvo::webrtc::DataChannelPtr channel,
                                             std::vector<std::uint8_t> bytes);
  // Taker: receives exactly `size` bytes from `channel`; `done` runs once with the bytes,
  // or with none when the transfer failed. `active` tells whether the action still wants
  // pieces.
  void receive(quvo::webrtc::DataChannelPtr channel, std::int64_t size,
               std::function<void(std::optional<std::vector<std::uint8_t>>)> done,
               std::function<bool()> active);
  // Stops either end and closes the channel; nothing is reported afterwards.
  void stop();
  [[nodiscard]] bool hasPort() const { return channel_ != nullptr; }

 private:
  quvo::webrtc::DataChannelPtr channel_;
  std::shared_ptr<bool> live_;
};

}  // namespace quvo::app
