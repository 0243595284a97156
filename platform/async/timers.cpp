/*
 * Arms, fires and cancels timers on two clocks, the GLib main loop and a virtual one moved by
 * hand. `after` and `every` build a shared state and pass it to the clock's `arm`; the returned
 * Timer owns that state, while both clocks keep weak references. Before running a callback, each
 * clock moves or copies the function out of the state, so a callback may cancel its own timer.
 */
#include "platform/async/timers.hpp"

#include <glib.h>

namespace quvo::async {

void Timer::cancel() {
  if (!state_) {
    return;
  }
  // A fired one-shot timer is inactive and already gone from its clock, and a destroyed FakeTimers
  // has cleared `owner`; neither may be disarmed.
  if (state_->active && state_->owner) {
    state_->owner->disarm(*state_);
  }
  state_->active = false;
  state_->fn = nullptr;
  state_.reset();
}

Timer Timers::after(Millis delay, std::function<void()> fn) {
  auto state = std::make_shared<detail::TimerState>();
  state->fn = std::move(fn);
  state->owner = this;
  // A negative delay would turn into a huge unsigned timeout in the GLib clock.
  arm(state, delay < Millis(0) ? Millis(0) : delay);
  return Timer(state);
}

Timer Timers::every(Millis period, std::function<void()> fn) {
  auto state = std::make_shared<detail::TimerState>();
  state->fn = std::move(fn);
  state->owner = this;
  state->periodic = true;
  // With a period of 0, `FakeTimers::advance` would re-arm at the same instant and never end.
  state->period = period < Millis(1) ? Millis(1) : period;
  arm(state, state->period);
  return Timer(state);
}

namespace {

class GLibTimers final : public Timers {
 public:
  Millis now() const override { return Millis(g_get_monotonic_time() / 1000); }
  std::int64_t wallMs() const override { return g_get_real_time() / 1000; }

 protected:
  void arm(const std::shared_ptr<detail::TimerState> &state, Millis delay) override {
    // The source holds only a weak reference: the Timer handle is the owner.
    auto *weak = new std::weak_ptr<detail::TimerState>(state);
    // GLib calls the last function when the source goes, whether after a final tick or a removal,
    // so the weak pointer is freed once.
    state->sourceId = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &GLibTimers::onTimeout, weak,
        [](gpointer data) { delete static_cast<std::weak_ptr<detail::TimerState> *>(data); });
  }

  void disarm(detail::TimerState &state) override {
    if (state.sourceId != 0) {
      g_source_remove(state.sourceId);
      state.sourceId = 0;
    }
  }

 private:
  static gboolean onTimeout(gpointer data) {
    auto state = static_cast<std::weak_ptr<detail::TimerState> *>(data)->lock();
    if (!state || !state->active) {
      return G_SOURCE_REMOVE;
    }
    if (!state->periodic) {
      // Cleared before the callback, so a `cancel` from inside it does not remove the source being
      // dispatched; the return value ends it.
      state->active = false;
      state->sourceId = 0;
      auto fn = std::move(state->fn);
      if (fn) {
        fn();
      }
      return G_SOURCE_REMOVE;
    }
    auto fn = state->fn;  // the callback may cancel its own timer
    if (fn) {
      fn();
    }
    if (!state->active) {
      return G_SOURCE_REMOVE;
    }
    if (state->sourceId == 0) {
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

Timers &systemTimers() {
  static GLibTimers timers;
  return timers;
}

FakeTimers::FakeTimers(std::int64_t wallStartMs) : wallStart_(wallStartMs) {}

FakeTimers::~FakeTimers() {
  for (auto &[key, weak] : queue_) {
    if (auto state = weak.lock()) {
      state->active = false;
      state->owner = nullptr;
    }
  }
}

void FakeTimers::arm(const std::shared_ptr<detail::TimerState> &state, Millis delay) {
  state->fakeKey = nextKey_++;
  queue_.emplace(std::make_pair(now_ + delay, state->fakeKey), state);
}

void FakeTimers::disarm(detail::TimerState &state) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->first.second == state.fakeKey) {
      queue_.erase(it);
      return;
    }
  }
}

std::optional<Millis> FakeTimers::nextDue() const {
  if (queue_.empty()) {
    return std::nullopt;
  }
  return queue_.begin()->first.first - now_;
}

void FakeTimers::advance(Millis by) {
  const Millis target = now_ + by;
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    auto it = queue_.begin();
    now_ = it->first.first;
    auto state = it->second.lock();
    queue_.erase(it);
    if (!state || !state->active) {
      continue;
    }
    if (state->periodic) {
      // Armed again before the callback so that a `cancel` inside it finds the new entry; counting
      // from the due time keeps a 20 s period at 20, 40, 60 s without drift.
      arm(state, state->period);
      auto fn = state->fn;
      if (fn) {
        fn();
      }
    } else {
      state->active = false;
      auto fn = std::move(state->fn);
      if (fn) {
        fn();
      }
    }
  }
  now_ = target;
}

void FakeTimers::runAll(Millis limit) {
  const Millis end = now_ + limit;
  while (!queue_.empty() && queue_.begin()->first.first <= end) {
    // Steps exactly to the next due time, so the clock stops at the last timer run rather than at
    // `limit`.
    advance(queue_.begin()->first.first - now_);
  }
}

}  // namespace quvo::async
