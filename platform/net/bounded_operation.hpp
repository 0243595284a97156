#pragma once
// One network operation in flight, ended by whichever comes first: its time limit, its
// caller's cancel token, or its client closing. All three reach libsoup as the same
// GCancellable; the operation remembers which one it was, so the caller can report a time-out
// apart from a cancellation. Internal to platform/net.

#include <gio/gio.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/ops.hpp"
#include "platform/async/timers.hpp"
#include "platform/net/gobject_ptr.hpp"

namespace quvo::net {

class BoundedOperation {
 public:
  // The operations a client has in flight, so that closing the client ends them all.
  class List {
   public:
    void cancelAll();

   private:
    friend class BoundedOperation;
    std::list<std::weak_ptr<struct BoundedOperationState>> live_;
  };

  BoundedOperation(List &list, quvo::async::Timers &timers, quvo::async::Millis limit,
                   std::optional<quvo::async::CancelToken> cancel);
  ~BoundedOperation();
  BoundedOperation(const BoundedOperation &) = delete;
  BoundedOperation &operator=(const BoundedOperation &) = delete;

  GCancellable *cancellable() const;
  bool timedOut() const;
  bool cancelled() const;
  // Lifts the time limit (a download is bounded only until its answer starts).
  void stopTimer() { limit_.cancel(); }

 private:
  List &list_;
  std::shared_ptr<struct BoundedOperationState> state_;
  std::list<std::weak_ptr<struct BoundedOperationState>>::iterator entry_;
  quvo::async::Timer limit_;
  std::optional<quvo::async::CancelToken> cancel_;
  std::uint64_t cancelId_ = 0;
};

struct BoundedOperationState {
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool timedOut = false;
  bool cancelled = false;
  void cancel(bool byTimer) {
    if (timedOut || cancelled) {
      return;
    }
    (byTimer ? timedOut : cancelled) = true;
    g_cancellable_cancel(cancellable.get());
  }
};

inline BoundedOperation::BoundedOperation(List &list, quvo::async::Timers &timers,
                                          quvo::async::Millis limit,
                                          std::optional<quvo::async::CancelToken> cancel)
    : list_(list), state_(std::make_shared<BoundedOperationState>()), cancel_(std::move(cancel)) {
  std::weak_ptr<BoundedOperationState> weak = state_;
  list_.live_.push_back(weak);
  entry_ = std::prev(list_.live_.end());
  limit_ = timers.after(limit, [weak] {
    if (auto s = weak.lock()) {
      s->cancel(true);
    }
  });
  if (cancel_) {
    cancelId_ = cancel_->onCancel([weak] {
      if (auto s = weak.lock()) {
        s->cancel(false);
      }
    });
  }
}

inline BoundedOperation::~BoundedOperation() {
  limit_.cancel();
  if (cancel_ && cancelId_ != 0) {
    cancel_->forget(cancelId_);
  }
  list_.live_.erase(entry_);
}

inline GCancellable *BoundedOperation::cancellable() const { return state_->cancellable.get(); }
inline bool BoundedOperation::timedOut() const { return state_->timedOut; }
inline bool BoundedOperation::cancelled() const { return state_->cancelled; }

inline void BoundedOperation::List::cancelAll() {
  // Copy first: a cancel may finish an operation, which removes itself from the list.
  std::vector<std::shared_ptr<BoundedOperationState>> live;
  for (const auto &w : live_) {
    if (auto s = w.lock()) {
      live.push_back(s);
    }
  }
  for (const auto &s : live) {
    s->cancel(false);
  }
}

}  // namespace quvo::net
