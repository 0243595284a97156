#pragma once
// A data channel as a browser offers it: text and binary messages, open/close/error events,
// a send queue with its buffered amount and low-threshold event, and completions that wait
// for the queue to drain. Handlers run on the main loop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::webrtc {

class DataChannel {
 public:
  // Nothing in the transport caps what a channel may queue; a send that would take the queue
  // past this many bytes is refused (the figure browsers use).
  static constexpr std::size_t kMaxBufferedAmount = 16 * 1024 * 1024;

  virtual ~DataChannel() = default;

  virtual std::string label() const = 0;
  virtual std::string protocol() const = 0;
  virtual int id() const = 0;
  virtual bool ordered() const = 0;
  virtual bool negotiated() const = 0;
  virtual DataChannelState state() const = 0;

  virtual std::size_t bufferedAmount() const = 0;
  virtual std::size_t bufferedAmountLowThreshold() const = 0;
  virtual void setBufferedAmountLowThreshold(std::size_t threshold) = 0;

  // Queues one message. False when the channel is not open or the queue is full.
  [[nodiscard]] virtual bool sendText(const std::string &text) = 0;
  [[nodiscard]] virtual bool sendBinary(std::span<const std::uint8_t> bytes) = 0;
  // Completes with true once at most `limit` bytes are still queued, false when the channel
  // closes first.
  virtual async::Task<bool> drained(std::size_t limit) = 0;
  // Completes once everything queued so far has gone out (true) or the channel closed (false).
  async::Task<bool> sent() { return drained(0); }

  virtual void close() = 0;

  void setOnOpen(std::function<void()> fn) { onOpen_ = std::move(fn); }
  void setOnClose(std::function<void()> fn) { onClose_ = std::move(fn); }
  void setOnError(std::function<void(const std::string &)> fn) { onError_ = std::move(fn); }
  void setOnText(std::function<void(const std::string &)> fn) { onText_ = std::move(fn); }
  void setOnBinary(std::function<void(const std::vector<std::uint8_t> &)> fn) {
    onBinary_ = std::move(fn);
  }
  void setOnBufferedAmountLow(std::function<void()> fn) { onBufferedAmountLow_ = std::move(fn); }

  // Data counters, also reported in the peer connection's statistics.
  struct Counters {
    std::uint64_t messagesSent = 0, bytesSent = 0, messagesReceived = 0, bytesReceived = 0;
  };
  const Counters &counters() const { return counters_; }

 protected:
  // Handlers may drop the last reference to the channel; emit through a copy.
  template <typename Fn, typename... A>
  static void emit(const Fn &fn, A &&...args) {
    if (fn) {
      auto copy = fn;
      copy(std::forward<A>(args)...);
    }
  }
  std::function<void()> onOpen_, onClose_, onBufferedAmountLow_;
  std::function<void(const std::string &)> onError_, onText_;
  std::function<void(const std::vector<std::uint8_t> &)> onBinary_;
  Counters counters_;
};

using DataChannelPtr = std::shared_ptr<DataChannel>;

}  // namespace quvo::webrtc
