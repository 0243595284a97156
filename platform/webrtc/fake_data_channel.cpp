/*
 * A sent message goes into the sender's own queue and a task is posted to the main loop. That task
 * hands one message to the peer's handlers, lowers the sender's buffered amount, wakes `drained`
 * waiters and posts the next task. `scheduled_` limits each end to one pending task. Closing
 * empties the queue and answers the waiters with false; the other end follows in a later loop
 * turn.
 */
#include "platform/webrtc/fake_data_channel.hpp"

#include "platform/async/ops.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

std::pair<std::shared_ptr<FakeDataChannel>, std::shared_ptr<FakeDataChannel>>
FakeDataChannel::pair(const std::string &label, const DataChannelInit &init) {
  auto a = std::make_shared<FakeDataChannel>(label, init);
  auto b = std::make_shared<FakeDataChannel>(label, init);
  // The ends hold each other weakly, so whoever calls this must keep both alive for messages to
  // arrive.
  a->peer_ = b;
  b->peer_ = a;
  return {a, b};
}

FakeDataChannel::FakeDataChannel(std::string label, DataChannelInit init)
    : label_(std::move(label)), init_(std::move(init)) {}

void FakeDataChannel::open() {
  QUVO_WEBRTC_MAIN_THREAD();
  auto self = shared_from_this();
  auto peer = peer_.lock();
  // `self` and `peer` keep both ends alive while the handlers run. An end that is not Connecting
  // is skipped, so a second `open` raises no events.
  for (auto &end : {self, peer}) {
    if (end && end->state_ == DataChannelState::Connecting) {
      end->state_ = DataChannelState::Open;
      emit(end->onOpen_);
    }
  }
}

void FakeDataChannel::fail(const std::string &message) { emit(onError_, message); }

void FakeDataChannel::setDeliveryPaused(bool paused) {
  paused_ = paused;
  if (!paused) {
    scheduleDelivery();
  }
}

bool FakeDataChannel::enqueue(Message message) {
  QUVO_WEBRTC_MAIN_THREAD();
  const std::size_t size = message.binary ? message.bytes.size() : message.text.size();
  // A message may fill the queue exactly to the limit: with 16777210 bytes queued, 6 more are
  // accepted and 7 are refused. Refused messages are neither recorded nor counted.
  if (state_ != DataChannelState::Open || buffered_ + size > kMaxBufferedAmount) {
    return false;
  }
  if (message.binary) {
    sentBinaries.push_back(message.bytes);
  } else {
    sentTexts.push_back(message.text);
  }
  buffered_ += size;
  counters_.messagesSent++;
  counters_.bytesSent += size;
  queue_.push_back(std::move(message));
  scheduleDelivery();
  return true;
}

bool FakeDataChannel::sendText(const std::string &text) { return enqueue({false, text, {}}); }

bool FakeDataChannel::sendBinary(std::span<const std::uint8_t> bytes) {
  return enqueue({true, {}, {bytes.begin(), bytes.end()}});
}

void FakeDataChannel::scheduleDelivery() {
  if (scheduled_ || paused_ || queue_.empty()) {
    return;
  }
  scheduled_ = true;
  std::weak_ptr<FakeDataChannel> weak = weak_from_this();
  async::postToMain([weak] {
    if (auto self = weak.lock()) {
      // Cleared before delivering, because `deliverOne` ends by scheduling the next message and
      // would be turned away while the flag is set.
      self->scheduled_ = false;
      self->deliverOne();
    }
  });
}

void FakeDataChannel::deliverOne() {
  // A pause or a close may have come between posting and running. Paused messages stay queued
  // until resuming posts a new task.
  if (paused_ || queue_.empty()) {
    return;
  }
  // Taken out of the queue before any handler runs, since a handler may close the channel and
  // clear the queue.
  Message m = std::move(queue_.front());
  queue_.pop_front();
  const std::size_t size = m.binary ? m.bytes.size() : m.text.size();
  // Remembered so the event fires on the crossing only: with threshold 10 and 15 bytes queued,
  // delivering 8 leaves 7 and raises it; the next delivery does not.
  const bool wasAbove = buffered_ > threshold_;
  buffered_ -= size;
  if (auto peer = peer_.lock(); peer && peer->state_ == DataChannelState::Open) {
    peer->counters_.messagesReceived++;
    peer->counters_.bytesReceived += size;
    if (m.binary) {
      emit(peer->onBinary_, m.bytes);
    } else {
      emit(peer->onText_, m.text);
    }
  }
  if (wasAbove && buffered_ <= threshold_) {
    emit(onBufferedAmountLow_);
  }
  settle();
  scheduleDelivery();
}

void FakeDataChannel::settle() {
  const bool closed = state_ != DataChannelState::Open;
  // Finished waiters are collected first and completed after the loop, so code run by a completion
  // cannot disturb the iteration.
  std::vector<async::Completer<bool>> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (closed || buffered_ <= it->first) {
      ready.push_back(it->second);
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto &c : ready) {
    c.complete(!closed);
  }
}

async::Task<bool> FakeDataChannel::drained(std::size_t limit) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (state_ != DataChannelState::Open) {
    co_return false;
  }
  if (buffered_ <= limit) {
    co_return true;
  }
  async::Completer<bool> done;
  waiters_.emplace_back(limit, done);
  co_return co_await done;
}

void FakeDataChannel::closedByPeer() {
  if (state_ == DataChannelState::Closed) {
    return;
  }
  // The state changes before `settle`, which reads it to answer every waiter with false, even
  // though the buffer is now empty.
  state_ = DataChannelState::Closed;
  queue_.clear();
  buffered_ = 0;
  auto self = shared_from_this();
  settle();
  emit(onClose_);
}

void FakeDataChannel::close() {
  QUVO_WEBRTC_MAIN_THREAD();
  if (state_ == DataChannelState::Closed) {
    return;
  }
  auto self = shared_from_this();
  closedByPeer();
  if (auto peer = peer_.lock()) {
    std::weak_ptr<FakeDataChannel> weak = peer;
    // The peer gets `closedByPeer` rather than `close`, so the closing is not sent back here.
    async::postToMain([weak] {
      if (auto p = weak.lock()) {
        p->closedByPeer();
      }
    });
  }
}

}  // namespace quvo::webrtc
