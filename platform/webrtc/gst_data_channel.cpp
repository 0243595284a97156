/*
 * Carries the signals of a GstWebRTCDataChannel from GStreamer threads to one wrapper on the main
 * loop. Callbacks queue events in the shared Bridge; a posted task drains that queue and runs the
 * events on the wrapper, or holds them until it is attached. The order is bridge(), attach(), the
 * owner's handlers, then replayEarlyEvents(). Sending is refused unless the channel is open with
 * room in its buffer, and drained() lets a sender wait for the buffer to shrink, woken by the
 * low-amount signal, a poll or closing.
 */
#include "platform/webrtc/gst_data_channel.hpp"

#include <algorithm>
#include <mutex>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

// Lives as long as any signal connection or queued event needs it; holds the GStreamer
// channel and a weak link to the wrapper once it exists.
struct GstDataChannel::Bridge {
  GstWebRTCDataChannel *channel = nullptr;  // own reference
  std::weak_ptr<GstDataChannel> owner;      // main loop only
  bool attached = false;                    // main loop only
  // Events that came before the wrapper existed, replayed once its owner has seen it.
  std::vector<std::function<void(GstDataChannel &)>> early;  // main loop only
  std::vector<gulong> handlers;
  std::mutex mutex;  // guards the two fields below, shared with streaming threads
  std::vector<std::function<void(GstDataChannel &)>> incoming;
  bool posted = false;
  ~Bridge() {
    for (gulong h : handlers) {
      g_signal_handler_disconnect(channel, h);
    }
    gst_object_unref(channel);
  }
};

namespace {

using Bridge = GstDataChannel::Bridge;

// Posts `fn(owner)` to the main loop; dropped when the wrapper is gone by then.
using BridgeWeak = std::weak_ptr<GstDataChannel::Bridge>;

// Queues `fn(owner)` for the main loop. Events of one channel travel in batches: the first
// pending event posts one task and later ones join it, so a burst of messages costs one
// wake-up of the loop.
template <typename Fn>
void deliver(const BridgeWeak &weak, Fn fn) {
  auto bridge = weak.lock();
  if (!bridge) {
    return;
  }
  bool post = false;
  {
    // The flag is set and the queue filled under one lock, and the task below empties and resets
    // both under the same lock, so no event is stranded. Three messages before the loop wakes make
    // one task: the first posts, the other two join, and the batch holds three.
    std::lock_guard lock(bridge->mutex);
    bridge->incoming.emplace_back(std::move(fn));
    post = !bridge->posted;
    bridge->posted = true;
  }
  if (!post) {
    return;
  }
  postFromStreamingThread([weak] {
    auto b = weak.lock();
    if (!b) {
      return;
    }
    QUVO_WEBRTC_MAIN_THREAD();
    std::vector<std::function<void(GstDataChannel &)>> batch;
    {
      std::lock_guard lock(b->mutex);
      batch.swap(b->incoming);
      b->posted = false;
    }
    // Runs without the lock, so streaming threads can queue more meanwhile. The owner is looked up
    // anew for each event: if a handler releases the wrapper, the rest of the batch is dropped.
    for (auto &event : batch) {
      if (!b->attached) {
        b->early.push_back(std::move(event));
      } else if (auto owner = b->owner.lock()) {
        event(*owner);
      }
    }
  });
}

const BridgeWeak &ref(gpointer data) { return *static_cast<BridgeWeak *>(data); }

void openCb(GstWebRTCDataChannel *, gpointer data) {
  deliver(ref(data), [](GstDataChannel &c) { c.onOpened(); });
}
void closeCb(GstWebRTCDataChannel *, gpointer data) {
  deliver(ref(data), [](GstDataChannel &c) { c.onClosed(); });
}
void errorCb(GstWebRTCDataChannel *, GError *error, gpointer data) {
  std::string message = error != nullptr ? error->message : "data channel error";
  deliver(ref(data), [message](GstDataChannel &c) { c.onErrored(message); });
}
void textCb(GstWebRTCDataChannel *, const gchar *text, gpointer data) {
  std::string copy = text != nullptr ? text : "";
  deliver(ref(data), [copy = std::move(copy)](GstDataChannel &c) mutable {
    c.onText(std::move(copy));
  });
}
void dataCb(GstWebRTCDataChannel *, GBytes *bytes, gpointer data) {
  std::vector<std::uint8_t> copy;
  if (bytes != nullptr) {
    gsize size = 0;
    auto *p = static_cast<const std::uint8_t *>(g_bytes_get_data(bytes, &size));
    copy.assign(p, p + size);
  }
  deliver(ref(data), [copy = std::move(copy)](GstDataChannel &c) mutable {
    c.onBinary(std::move(copy));
  });
}
void lowCb(GstWebRTCDataChannel *, gpointer data) {
  deliver(ref(data), [](GstDataChannel &c) { c.onLow(); });
}

}  // namespace

std::shared_ptr<GstDataChannel::Bridge> GstDataChannel::bridge(GstWebRTCDataChannel *channel) {
  auto b = std::make_shared<Bridge>();
  b->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
  // Each handler gets a weak link. A strong one would keep the bridge alive for good, since only
  // its destructor disconnects the handlers.
  auto connect = [&](const char *signal, GCallback cb) {
    b->handlers.push_back(connectWithData(channel, signal, cb, new BridgeWeak(b)));
  };
  connect("on-open", G_CALLBACK(openCb));
  connect("on-close", G_CALLBACK(closeCb));
  connect("on-error", G_CALLBACK(errorCb));
  connect("on-message-string", G_CALLBACK(textCb));
  connect("on-message-data", G_CALLBACK(dataCb));
  connect("on-buffered-amount-low", G_CALLBACK(lowCb));
  return b;
}

// Once attached is set, new batches go straight to the wrapper, past anything in early.
// replayEarlyEvents() therefore has to run before the loop delivers another batch, or the older
// events arrive last.
std::shared_ptr<GstDataChannel> GstDataChannel::attach(const std::shared_ptr<Bridge> &bridge) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto channel = std::make_shared<GstDataChannel>(bridge);
  bridge->owner = channel;
  bridge->attached = true;
  return channel;
}

void GstDataChannel::replayEarlyEvents() {
  QUVO_WEBRTC_MAIN_THREAD();
  // Taken out first, so the loop walks a list nothing else touches; self keeps the wrapper alive
  // if a handler drops the last outside reference.
  auto early = std::move(bridge_->early);
  bridge_->early.clear();
  auto self = shared_from_this();
  for (auto &fn : early) {
    fn(*this);
  }
}

// channel_ borrows the bridge's reference and relies on bridge_ being declared, and so
// initialised, first. The state is read from the channel because it may have moved on before the
// wrapper existed. If it is already open here, a replayed open event is ignored by onOpened(), so
// the owner has to check state().
GstDataChannel::GstDataChannel(std::shared_ptr<Bridge> bridge)
    : bridge_(std::move(bridge)), channel_(bridge_->channel) {
  GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(channel_, "ready-state", &s, nullptr);
  if (s == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
    state_ = DataChannelState::Open;
  } else if (s == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING) {
    state_ = DataChannelState::Closing;
  } else if (s == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) {
    state_ = DataChannelState::Closed;
  }
}

GstDataChannel::~GstDataChannel() {
  // Callers still suspended in drained() get false instead of waiting forever.
  for (auto &w : waiters_) {
    w.done.complete(false);
  }
}

std::string GstDataChannel::label() const {
  GCharPtr s;
  gchar *raw = nullptr;
  g_object_get(channel_, "label", &raw, nullptr);
  s.reset(raw);
  return s ? s.get() : "";
}

std::string GstDataChannel::protocol() const {
  gchar *raw = nullptr;
  g_object_get(channel_, "protocol", &raw, nullptr);
  GCharPtr s(raw);
  return s ? s.get() : "";
}

int GstDataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

bool GstDataChannel::ordered() const {
  gboolean v = TRUE;
  g_object_get(channel_, "ordered", &v, nullptr);
  return v;
}

bool GstDataChannel::negotiated() const {
  gboolean v = FALSE;
  g_object_get(channel_, "negotiated", &v, nullptr);
  return v;
}

std::size_t GstDataChannel::bufferedAmount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

void GstDataChannel::setBufferedAmountLowThreshold(std::size_t threshold) {
  QUVO_WEBRTC_MAIN_THREAD();
  userThreshold_ = threshold;
  updateThreshold();
}

// The message may fill the buffer exactly to kMaxBufferedAmount; one byte more is refused, and so
// is everything before open or after close begins.
bool GstDataChannel::canQueue(std::size_t bytes) const {
  return state_ == DataChannelState::Open && bufferedAmount() + bytes <= kMaxBufferedAmount;
}

bool GstDataChannel::sendText(const std::string &text) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (!canQueue(text.size())) {
    return false;
  }
  GError *raw = nullptr;
  const bool ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &raw);
  GErrorPtr error(raw);
  if (!ok) {
    g_warning("data channel %s: text send failed: %s", label().c_str(),
              error ? error->message : "?");
    return false;
  }
  counters_.messagesSent++;
  counters_.bytesSent += text.size();
  return true;
}

bool GstDataChannel::sendBinary(std::span<const std::uint8_t> bytes) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (!canQueue(bytes.size())) {
    return false;
  }
  // g_bytes_new copies the payload, so the caller's span need only last for this call.
  GBytes *data = g_bytes_new(bytes.data(), bytes.size());
  GError *raw = nullptr;
  const bool ok = gst_webrtc_data_channel_send_data_full(channel_, data, &raw);
  g_bytes_unref(data);
  GErrorPtr error(raw);
  if (!ok) {
    g_warning("data channel %s: binary send failed: %s", label().c_str(),
              error ? error->message : "?");
    return false;
  }
  counters_.messagesSent++;
  counters_.bytesSent += bytes.size();
  return true;
}

async::Task<bool> GstDataChannel::drained(std::size_t limit) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (state_ == DataChannelState::Closed || state_ == DataChannelState::Closing) {
    co_return false;
  }
  if (bufferedAmount() <= limit) {
    co_return true;
  }
  waiters_.push_back(Waiter{limit, {}});
  // The wait uses a copy held by the coroutine, since settleWaiters() and the destructor remove
  // the entry itself.
  auto done = waiters_.back().done;
  updateThreshold();
  // The low-threshold event fires only on a crossing; a slow poll covers the moment between
  // reading the amount and arming the threshold.
  if (!waiterPoll_.active()) {
    std::weak_ptr<GstDataChannel> weak = weak_from_this();
    waiterPoll_ = async::systemTimers().every(async::Millis(50), [weak] {
      if (auto self = weak.lock()) {
        self->settleWaiters();
      }
    });
  }
  co_return co_await done;
}

void GstDataChannel::updateThreshold() {
  // The channel has one threshold, so the largest value wins. With a user value of 1000 and
  // waiters at 4000 and 16000 it is 16000; as the waiters settle it drops to 4000, then to 1000.
  std::size_t threshold = userThreshold_;
  for (auto &w : waiters_) {
    threshold = std::max(threshold, w.limit);
  }
  g_object_set(channel_, "buffered-amount-low-threshold", guint64(threshold), nullptr);
}

void GstDataChannel::settleWaiters() {
  if (waiters_.empty()) {
    waiterPoll_.cancel();
    return;
  }
  const bool closed = state_ == DataChannelState::Closed || state_ == DataChannelState::Closing;
  const std::size_t amount = closed ? 0 : bufferedAmount();
  // Completers are gathered here and run last, once the list and the threshold are up to date, so
  // code resumed by a completion can call drained() again without upsetting the walk.
  std::vector<async::Completer<bool>> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (closed || amount <= it->limit) {
      ready.push_back(it->done);
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  if (waiters_.empty()) {
    waiterPoll_.cancel();
  }
  updateThreshold();
  for (auto &c : ready) {
    c.complete(!closed);
  }
}

void GstDataChannel::close() {
  QUVO_WEBRTC_MAIN_THREAD();
  if (state_ == DataChannelState::Closed || state_ == DataChannelState::Closing) {
    return;
  }
  // Set at once, so sends are refused and new drained() calls return false while the close is
  // under way. Waits already pending are settled later, by the poll or by onClosed().
  state_ = DataChannelState::Closing;
  gst_webrtc_data_channel_close(channel_);
}

void GstDataChannel::onOpened() {
  if (state_ != DataChannelState::Connecting) {
    return;
  }
  state_ = DataChannelState::Open;
  g_debug("data channel %s open", label().c_str());
  emit(onOpen_);
}

void GstDataChannel::onClosed() {
  if (state_ == DataChannelState::Closed) {
    return;
  }
  state_ = DataChannelState::Closed;
  g_debug("data channel %s closed", label().c_str());
  auto self = shared_from_this();
  settleWaiters();
  emit(onClose_);
}

void GstDataChannel::onErrored(const std::string &message) {
  g_message("data channel %s: %s", label().c_str(), message.c_str());
  emit(onError_, message);
}

void GstDataChannel::onText(std::string text) {
  counters_.messagesReceived++;
  counters_.bytesReceived += text.size();
  emit(onText_, text);
}

void GstDataChannel::onBinary(std::vector<std::uint8_t> bytes) {
  counters_.messagesReceived++;
  counters_.bytesReceived += bytes.size();
  emit(onBinary_, bytes);
}

void GstDataChannel::onLow() {
  auto self = shared_from_this();
  settleWaiters();
  // The armed threshold may belong to a waiter: with one at 16000 and a user value of 1000 the
  // signal comes early, and the owner hears nothing until the amount is at most 1000.
  if (bufferedAmount() <= userThreshold_) {
    emit(onBufferedAmountLow_);
  }
}

}  // namespace quvo::webrtc
