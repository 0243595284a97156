#pragma once
// An in-memory data channel for tests of code above the facility. Two ends made by `pair`
// deliver to each other on the main loop, one message per loop turn, as the real ones do;
// what is sent and not yet delivered counts as buffered.

#include <deque>
#include <memory>
#include <utility>

#include "platform/async/task.hpp"
#include "platform/webrtc/data_channel.hpp"

namespace quvo::webrtc {

class FakeDataChannel final : public DataChannel,
                              public std::enable_shared_from_this<FakeDataChannel> {
 public:
  // Two connected ends, both still connecting; `open` opens both.
  static std::pair<std::shared_ptr<FakeDataChannel>, std::shared_ptr<FakeDataChannel>> pair(
      const std::string &label, const DataChannelInit &init = {});
  FakeDataChannel(std::string label, DataChannelInit init);

  std::string label() const override { return label_; }
  std::string protocol() const override { return init_.protocol; }
  int id() const override { return init_.id; }
  bool ordered() const override { return init_.ordered; }
  bool negotiated() const override { return init_.negotiated; }
  DataChannelState state() const override { return state_; }
  std::size_t bufferedAmount() const override { return buffered_; }
  std::size_t bufferedAmountLowThreshold() const override { return threshold_; }
  void setBufferedAmountLowThreshold(std::size_t threshold) override { threshold_ = threshold; }
  bool sendText(const std::string &text) override;
  bool sendBinary(std::span<const std::uint8_t> bytes) override;
  async::Task<bool> drained(std::size_t limit) override;
  void close() override;

  // Test controls.
  void open();                                // opens both ends (events on both)
  void fail(const std::string &message);      // an error event on this end
  void setDeliveryPaused(bool paused);        // holds messages in the queue while paused
  std::vector<std::string> sentTexts;         // everything sent from this end, in order
  std::vector<std::vector<std::uint8_t>> sentBinaries;

 private:
  struct Message {
    bool binary;
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  bool enqueue(Message message);
  void deliverOne();
  void scheduleDelivery();
  void settle();
  void closedByPeer();

  std::string label_;
  DataChannelInit init_;
  DataChannelState state_ = DataChannelState::Connecting;
  std::weak_ptr<FakeDataChannel> peer_;
  std::deque<Message> queue_;
  std::size_t buffered_ = 0, threshold_ = 0;
  bool paused_ = false, scheduled_ = false;
  std::vector<std::pair<std::size_t, async::Completer<bool>>> waiters_;
};

}  // namespace quvo::webrtc
