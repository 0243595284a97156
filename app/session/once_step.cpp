/*
 * Runs one body at most once and passes its result or exception to each caller through shared
 * state, which can outlive the OnceStep itself.
 */
#include "app/session/once_step.hpp"

namespace quvo::app {

using quvo::async::Completer;
using quvo::async::Task;

OnceStep::OnceStep() : state_(std::make_shared<State>()) {}

bool OnceStep::started() const { return state_->started; }
bool OnceStep::done() const { return state_->done; }

Task<void> OnceStep::run(std::function<Task<void>()> body) {
  // The flag is set before body() is called, so a run() made from inside it does not start the
  // body again.
  if (!state_->started) {
    state_->started = true;
    drive(state_, body()).detach();
  }
  return wait(state_);
}

Task<void> OnceStep::drive(std::shared_ptr<State> state, Task<void> body) {
  try {
    co_await std::move(body);
  } catch (...) {
    state->error = std::current_exception();
  }
  // Set before the waiters wake, so a wait begun by one of them returns at once.
  state->done = true;
  // A waiter may start new waits while it runs: complete a snapshot.
  auto waiters = std::move(state->waiters);
  state->waiters.clear();
  for (auto &waiter : waiters) {
    if (state->error) {
      waiter.fail(state->error);
    } else {
      waiter.complete();
    }
  }
}

Task<void> OnceStep::wait(std::shared_ptr<State> state) {
  if (!state->done) {
    Completer<void> waiter;
    state->waiters.push_back(waiter);
    co_await waiter;
    co_return;
  }
  if (state->error) {
    std::rethrow_exception(state->error);
  }
}

}  // namespace quvo::app
