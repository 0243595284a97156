#pragma once
// Coroutines on the one GLib main loop.
//
// A Task<T> is lazy: nothing runs until it is awaited (`co_await task`) or handed to
// `spawn`. Awaiting transfers control straight into the task and back to the awaiter when it
// finishes, so a chain of awaits costs no loop iterations. Failures travel as exceptions
// through `co_await`. Outside events (timers, socket callbacks, channel replies) complete a
// `Completer<T>`, which resumes its one waiter inline, on the loop, from that callback.
// Whoever completes a Completer should treat the call as possibly re-entrant.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quvo::async {

template <typename T = void>
class Task;

namespace detail {

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> h) noexcept {
    auto &promise = h.promise();
    if (promise.detached) {
      h.destroy();
      return std::noop_coroutine();
    }
    if (promise.continuation) {
      return promise.continuation;
    }
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;
  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
    requires std::is_convertible_v<U &&, T>
  void return_value(U &&v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) {
      std::rethrow_exception(error);
    }
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) {
      std::rethrow_exception(error);
    }
  }
};

// Logs a failure that escaped a spawned task; defined in ops.cpp.
void reportDetachedFailure(std::exception_ptr error) noexcept;

}  // namespace detail

// The text of a caught failure, for a log line ("unknown failure" when it is no
// `std::exception`).
[[nodiscard]] std::string failureText(std::exception_ptr error) noexcept;

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) noexcept : handle_(h) {}
  Task(Task &&other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task &operator=(Task &&other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task &) = delete;
  Task &operator=(const Task &) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle h;
      bool await_ready() const noexcept { return !h || h.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        h.promise().continuation = awaiting;
        return h;
      }
      T await_resume() { return h.promise().take(); }
    };
    return Awaiter{handle_};
  }

  // Starts the task and lets it own itself: the frame is freed when it finishes, and a
  // failure nobody awaits is logged rather than lost.
  void detach() && {
    if (!handle_) {
      return;
    }
    Handle h = std::exchange(handle_, {});
    h.promise().detached = true;
    h.resume();
  }

 private:
  void reset() noexcept {
    if (handle_) {
      handle_.destroy();
      handle_ = {};
    }
  }
  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}

inline Task<void> guarded(Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportDetachedFailure(std::current_exception());
  }
}
}  // namespace detail

// Runs a task to completion on its own; failures are logged.
inline void spawn(Task<void> task) { detail::guarded(std::move(task)).detach(); }

// A one-shot result set from a callback and awaited by at most one coroutine.
// Copies share one state, so a callback can hold a copy while the coroutine awaits another.
template <typename T = void>
class Completer {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State {
    std::optional<Stored> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;
  };

 public:
  Completer() : state_(std::make_shared<State>()) {}

  bool done() const noexcept { return state_->done; }

  // The first completion wins; later ones are ignored and return false.
  template <typename... U>
  bool complete(U &&...v) {
    if (state_->done) {
      return false;
    }
    if constexpr (std::is_void_v<T>) {
      static_assert(sizeof...(U) == 0);
      state_->value.emplace();
    } else {
      state_->value.emplace(std::forward<U>(v)...);
    }
    finish();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (state_->done) {
      return false;
    }
    state_->error = std::move(error);
    finish();
    return true;
  }

  template <typename E>
  bool fail(E &&error) {
    return fail(std::make_exception_ptr(std::forward<E>(error)));
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<State> state;
      bool await_ready() const noexcept { return state->done; }
      void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
      T await_resume() {
        if (state->error) {
          std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
          return std::move(*state->value);
        }
      }
    };
    return Awaiter{state_};
  }

 private:
  void finish() {
    auto state = state_;  // the waiter may drop the last other reference while it runs
    state->done = true;
    if (auto waiter = std::exchange(state->waiter, {})) {
      waiter.resume();
    }
  }
  std::shared_ptr<State> state_;
};

}  // namespace quvo::async
