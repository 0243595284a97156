#pragma once
// A data channel over webrtcbin's GstWebRTCDataChannel. The channel's signals arrive on
// GStreamer threads; each is copied and queued to the main loop, where it reaches this object
// only if it still exists.

#include <gst/webrtc/webrtc.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/webrtc/data_channel.hpp"
#include "platform/webrtc/gst_support.hpp"

namespace quvo::webrtc {

class GstDataChannel final : public DataChannel,
                             public std::enable_shared_from_this<GstDataChannel> {
 public:
  // Takes a reference to `channel` and connects to its signals at once, so nothing it
  // emits from now on is lost. Call `attach()` on the main loop before events are delivered.
  struct Bridge;
  static std::shared_ptr<Bridge> bridge(GstWebRTCDataChannel *channel);
  static std::shared_ptr<GstDataChannel> attach(const std::shared_ptr<Bridge> &bridge);

  explicit GstDataChannel(std::shared_ptr<Bridge> bridge);
  // Delivers what the channel emitted before `attach`, once its owner installed handlers.
  void replayEarlyEvents();
  ~GstDataChannel() override;

  std::string label() const override;
  std::string protocol() const override;
  int id() const override;
  bool ordered() const override;
  bool negotiated() const override;
  DataChannelState state() const override { return state_; }

  std::size_t bufferedAmount() const override;
  std::size_t bufferedAmountLowThreshold() const override { return userThreshold_; }
  void setBufferedAmountLowThreshold(std::size_t threshold) override;

  bool sendText(const std::string &text) override;
  bool sendBinary(std::span<const std::uint8_t> bytes) override;
  async::Task<bool> drained(std::size_t limit) override;
  void close() override;

  // Called on the main loop by the bridge.
  void onOpened();
  void onClosed();
  void onErrored(const std::string &message);
  void onText(std::string text);
  void onBinary(std::vector<std::uint8_t> bytes);
  void onLow();

 private:
  struct Waiter {
    std::size_t limit;
    async::Completer<bool> done;
  };
  void settleWaiters();
  void updateThreshold();
  bool canQueue(std::size_t bytes) const;

  std::shared_ptr<Bridge> bridge_;
  GstWebRTCDataChannel *channel_;
  DataChannelState state_ = DataChannelState::Connecting;
  std::size_t userThreshold_ = 0;
  std::deque<Waiter> waiters_;
  async::Timer waiterPoll_;
};

}  // namespace quvo::webrtc
