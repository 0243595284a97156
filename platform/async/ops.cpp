#include "platform/async/ops.hpp"

#include <glib.h>

#include <deque>
#include <map>
#include <thread>

namespace quvo::async {

// ---- CancelToken ----

struct CancelToken::State {
  bool cancelled = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::cancelled() const { return state_->cancelled; }

void CancelToken::cancel() {
  if (state_->cancelled) {
    return;
  }
  state_->cancelled = true;
  auto callbacks = std::move(state_->callbacks);
  state_->callbacks.clear();
  for (auto &[id, fn] : callbacks) {
    fn();
  }
}

std::uint64_t CancelToken::onCancel(std::function<void()> fn) {
  if (state_->cancelled) {
    fn();
    return 0;
  }
  const auto id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

void CancelToken::forget(std::uint64_t id) { state_->callbacks.erase(id); }

// ---- sleeping ----

Task<void> sleep(Timers &timers, Millis delay) {
  Completer<void> woke;
  Timer timer = timers.after(delay, [woke]() mutable { woke.complete(); });
  co_await woke;
}

Task<bool> sleep(Timers &timers, Millis delay, CancelToken cancel) {
  if (cancel.cancelled()) {
    co_return false;
  }
  Completer<bool> woke;
  Timer timer = timers.after(delay, [woke]() mutable { woke.complete(true); });
  const auto id = cancel.onCancel([woke]() mutable { woke.complete(false); });
  const bool full = co_await woke;
  cancel.forget(id);
  co_return full;
}

// ---- racing and joining ----

namespace {
Task<int> asInt(Task<void> task) {
  co_await std::move(task);
  co_return 0;
}
}  // namespace

Task<bool> waitAtMost(Timers &timers, Millis limit, Task<void> task) {
  auto result = co_await waitAtMost<int>(timers, limit, asInt(std::move(task)));
  co_return result.has_value();
}

Task<void> whenAll(std::vector<Task<void>> tasks) {
  std::vector<Task<int>> wrapped;
  wrapped.reserve(tasks.size());
  for (auto &t : tasks) {
    wrapped.push_back(asInt(std::move(t)));
  }
  (void)co_await whenAll<int>(std::move(wrapped));
}

// ---- serial chain ----

struct SerialChain::State {
  std::deque<std::function<Task<void>()>> queue;
  std::deque<Completer<void>> outcomes;
  bool running = false;
};

SerialChain::SerialChain() : state_(std::make_shared<State>()) {}

std::size_t SerialChain::pending() const { return state_->queue.size() + (state_->running ? 1 : 0); }

Task<void> SerialChain::add(std::function<Task<void>()> step) {
  Completer<void> outcome;
  state_->queue.push_back(std::move(step));
  state_->outcomes.push_back(outcome);
  if (!state_->running) {
    state_->running = true;
    drain(state_).detach();
  }
  return [](Completer<void> c) -> Task<void> { co_await c; }(outcome);
}

namespace {

// Steps a chain runs back to back before it lets the loop turn once. A step that finishes
// without waiting hands control back through the coroutine machinery, which stays flat only
// where the compiler turns that hand-over into a tail call (not at -O0, not with the
// sanitizers): a long backlog of such steps would otherwise grow the stack step by step.
constexpr int kStepsPerTurn = 64;

// Resumes the caller on a later turn of the main loop, with a fresh stack.
Task<void> nextTurn() {
  Completer<void> turn;
  postToMain([turn]() mutable { turn.complete(); });
  co_await turn;
}

}  // namespace

Task<void> SerialChain::drain(std::shared_ptr<State> state) {
  int inThisTurn = 0;
  while (!state->queue.empty()) {
    if (++inThisTurn > kStepsPerTurn) {
      inThisTurn = 1;
      co_await nextTurn();
    }
    auto step = std::move(state->queue.front());
    auto outcome = state->outcomes.front();
    state->queue.pop_front();
    state->outcomes.pop_front();
    std::exception_ptr error;
    try {
      co_await step();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      outcome.fail(error);
    } else {
      outcome.complete();
    }
  }
  state->running = false;
}

// ---- threads and the loop ----

void postToMain(std::function<void()> fn) {
  auto *heap = new std::function<void()>(std::move(fn));
  GSource *source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace {
// Static initialisation runs on the thread that starts the program.
const std::thread::id kMainThread = std::this_thread::get_id();
}  // namespace

std::string failureText(std::exception_ptr error) noexcept {
  try {
    if (error) {
      std::rethrow_exception(error);
    }
  } catch (const std::exception &e) {
    try {
      return e.what();
    } catch (...) {
      return {};  // no memory left for the text
    }
  } catch (...) {
    // Not an exception type of ours: only its kind is known.
  }
  return "unknown failure";
}

bool onMainThread() { return std::this_thread::get_id() == kMainThread; }

namespace detail {

void reportDetachedFailure(std::exception_ptr error) noexcept {
  g_warning("background task failed: %s", failureText(error).c_str());
}

bool iterateUntil(const std::function<bool()> &done, Millis limit, GMainContext *context) {
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  // A steady tick wakes the loop so the deadline is honoured when nothing else happens.
  GSource *tick = g_timeout_source_new(10);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  bool held = true;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

}  // namespace detail

void runUntilComplete(Task<void> task, Millis limit, GMainContext *context) {
  (void)runUntilComplete<int>(asInt(std::move(task)), limit, context);
}

bool runUntil(const std::function<bool()> &done, Millis limit, GMainContext *context) {
  return detail::iterateUntil(done, limit, context);
}

}  // namespace quvo::async
