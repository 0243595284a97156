#pragma once
// Clocks and timers, injectable so that tests run on virtual time.
//
// `Timers` is what every time-dependent object takes: it tells the time and starts one-shot
// or periodic timers. `systemTimers()` runs them on the GLib main loop; `FakeTimers` keeps
// its own virtual clock that a test moves forward, so a 30 s back-off takes microseconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quvo::async {

using Millis = std::chrono::milliseconds;

class Timers;

namespace detail {
struct TimerState {
  std::function<void()> fn;
  Millis period{0};
  bool periodic = false;
  bool active = true;
  unsigned sourceId = 0;  // GLib source while armed on the loop
  Timers *owner = nullptr;
  std::uint64_t fakeKey = 0;
};
}  // namespace detail

// Owning handle of one timer: cancelling or destroying it stops the timer, so a late tick
// never reaches an object that is gone.
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  Timer(Timer &&) noexcept = default;
  Timer &operator=(Timer &&other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;
  ~Timer() { cancel(); }

  void cancel();
  // True while the timer is armed (a fired one-shot timer is no longer active).
  bool active() const { return state_ && state_->active; }

 private:
  std::shared_ptr<detail::TimerState> state_;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Monotonic time since an arbitrary origin.
  virtual Millis now() const = 0;
  // Wall-clock time in milliseconds since 1970-01-01 UTC.
  virtual std::int64_t wallMs() const = 0;

  [[nodiscard]] Timer after(Millis delay, std::function<void()> fn);
  [[nodiscard]] Timer every(Millis period, std::function<void()> fn);

 protected:
  friend class Timer;
  virtual void arm(const std::shared_ptr<detail::TimerState> &state, Millis delay) = 0;
  virtual void disarm(detail::TimerState &state) = 0;
};

// Timers on the default GLib main context.
Timers &systemTimers();

class FakeTimers final : public Timers {
 public:
  explicit FakeTimers(std::int64_t wallStartMs = 1'700'000'000'000);
  ~FakeTimers() override;

  Millis now() const override { return now_; }
  std::int64_t wallMs() const override { return wallStart_ + now_.count(); }

  // Moves virtual time forward, running every timer that falls due, in order of due time
  // (ties in order of arming). Timers armed by a callback run too when they fall inside.
  void advance(Millis by);
  // Runs timers until none is armed or `limit` of virtual time has passed.
  void runAll(Millis limit = std::chrono::hours(24));
  std::size_t pending() const { return queue_.size(); }
  // Delay until the next timer is due, if any.
  std::optional<Millis> nextDue() const;

 protected:
  void arm(const std::shared_ptr<detail::TimerState> &state, Millis delay) override;
  void disarm(detail::TimerState &state) override;

 private:
  struct Entry {
    Millis due;
    std::weak_ptr<detail::TimerState> state;
  };
  Millis now_{0};
  std::int64_t wallStart_;
  std::uint64_t nextKey_ = 1;
  std::map<std::pair<Millis, std::uint64_t>, std::weak_ptr<detail::TimerState>> queue_;
};

}  // namespace quvo::async
