#pragma once
// Waiting on the loop: sleep, "wait at most", wait for all, cancellation, posting from
// other threads onto the main loop.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

typedef struct _GMainContext GMainContext;

namespace quvo::async {

// A cancellation flag shared by the one who cancels and the work that listens.
class CancelToken {
 public:
  CancelToken();
  bool cancelled() const;
  void cancel();
  // Runs `fn` once when cancelled (at once when already cancelled). The returned id can be
  // passed to `forget` when the work finished first.
  std::uint64_t onCancel(std::function<void()> fn);
  void forget(std::uint64_t id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Completes after `delay`.
Task<void> sleep(Timers &timers, Millis delay);
// Completes after `delay` with true, or early with false once `cancel` fires.
Task<bool> sleep(Timers &timers, Millis delay, CancelToken cancel);

// Waits at most `limit` for `task`. An answer that comes later is dropped; a failure before
// the limit is rethrown. The task itself goes on to its end: give it a CancelToken to stop it.
template <typename T>
Task<std::optional<T>> waitAtMost(Timers &timers, Millis limit, Task<T> task);
// Same for a task without a value: true when it finished in time.
Task<bool> waitAtMost(Timers &timers, Millis limit, Task<void> task);

// Waits for every task; then fails with the first failure if any failed.
template <typename T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks);
Task<void> whenAll(std::vector<Task<void>> tasks);

// Runs steps one at a time in the order they were added. A step starts when the previous
// one finished, whatever its outcome; the awaitable that `add` returns ends with the step's
// own outcome (and may be dropped: the step still runs, and a failure is logged).
class SerialChain {
 public:
  SerialChain();
  Task<void> add(std::function<Task<void>()> step);
  // Steps queued and not finished, the running one included.
  std::size_t pending() const;

 private:
  struct State;
  static Task<void> drain(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Queues `fn` onto the default main context from any thread. It runs in order with other
// posted functions; a function whose owner is gone must check that itself (weak pointer).
void postToMain(std::function<void()> fn);

// Debug check that the caller runs on the thread that started the program.
bool onMainThread();

// Test helper: iterates `context` (default: the global default) until `task` ends or
// `limit` passes on the real clock; rethrows its failure; throws std::runtime_error on time-out.
template <typename T>
T runUntilComplete(Task<T> task, Millis limit = Millis(10000), GMainContext *context = nullptr);
void runUntilComplete(Task<void> task, Millis limit = Millis(10000),
                      GMainContext *context = nullptr);
// Iterates the loop until `done()` holds or `limit` passes; returns whether it held.
bool runUntil(const std::function<bool()> &done, Millis limit = Millis(10000),
              GMainContext *context = nullptr);

// ---- templates ----

namespace detail {
template <typename T>
struct RaceState {
  Completer<std::optional<T>> result;
  Timer timer;
};
template <typename T>
Task<void> feedRace(std::shared_ptr<RaceState<T>> race, Task<T> task) {
  try {
    T value = co_await std::move(task);
    race->timer.cancel();
    race->result.complete(std::optional<T>(std::move(value)));
  } catch (...) {
    race->timer.cancel();
    race->result.fail(std::current_exception());
  }
}
}  // namespace detail

template <typename T>
Task<std::optional<T>> waitAtMost(Timers &timers, Millis limit, Task<T> task) {
  auto race = std::make_shared<detail::RaceState<T>>();
  std::weak_ptr<detail::RaceState<T>> weak = race;
  race->timer = timers.after(limit, [weak] {
    if (auto r = weak.lock()) {
      r->result.complete(std::optional<T>());
    }
  });
  detail::feedRace<T>(race, std::move(task)).detach();
  co_return co_await race->result;
}

namespace detail {
template <typename T>
struct AllState {
  std::vector<std::optional<T>> values;
  std::exception_ptr firstError;
  std::size_t left = 0;
  Completer<void> done;
};
template <typename T>
Task<void> feedAll(std::shared_ptr<AllState<T>> all, std::size_t index, Task<T> task) {
  try {
    all->values[index].emplace(co_await std::move(task));
  } catch (...) {
    if (!all->firstError) {
      all->firstError = std::current_exception();
    }
  }
  if (--all->left == 0) {
    all->done.complete();
  }
}
}  // namespace detail

template <typename T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  auto all = std::make_shared<detail::AllState<T>>();
  all->values.resize(tasks.size());
  all->left = tasks.size();
  if (tasks.empty()) {
    co_return std::vector<T>{};
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    detail::feedAll<T>(all, i, std::move(tasks[i])).detach();
  }
  co_await all->done;
  if (all->firstError) {
    std::rethrow_exception(all->firstError);
  }
  std::vector<T> out;
  out.reserve(all->values.size());
  for (auto &v : all->values) {
    out.push_back(std::move(*v));
  }
  co_return out;
}

namespace detail {
bool iterateUntil(const std::function<bool()> &done, Millis limit, GMainContext *context);
}  // namespace detail

template <typename T>
T runUntilComplete(Task<T> task, Millis limit, GMainContext *context) {
  auto value = std::make_shared<std::optional<T>>();
  auto error = std::make_shared<std::exception_ptr>();
  auto finished = std::make_shared<bool>(false);
  [](Task<T> t, std::shared_ptr<std::optional<T>> v, std::shared_ptr<std::exception_ptr> e,
     std::shared_ptr<bool> f) -> Task<void> {
    try {
      v->emplace(co_await std::move(t));
    } catch (...) {
      *e = std::current_exception();
    }
    *f = true;
  }(std::move(task), value, error, finished)
                                  .detach();
  if (!detail::iterateUntil([&] { return *finished; }, limit, context)) {
    throw std::runtime_error("task did not finish in time");
  }
  if (*error) {
    std::rethrow_exception(*error);
  }
  return std::move(**value);
}

}  // namespace quvo::async
