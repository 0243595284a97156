#pragma once
// A step that runs once and that any number of callers wait for.
//
// The first `run` starts the body at once (it does not wait for anyone to await) and every
// call, the first included, gives a task that ends with the body's outcome: its failure
// reaches every waiter. The session's end and its clean-up are such steps, so concurrent
// callers share one run.

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/task.hpp"

namespace quvo::app {

class OnceStep {
 public:
  OnceStep();

  [[nodiscard]] quvo::async::Task<void> run(std::function<quvo::async::Task<void>()> body);
  [[nodiscard]] bool started() const;
  [[nodiscard]] bool done() const;

 private:
  struct State {
    bool started = false;
    bool done = false;
    std::exception_ptr error;
    std::vector<quvo::async::Completer<void>> waiters;
  };
  static quvo::async::Task<void> drive(std::shared_ptr<State> state,
                                       quvo::async::Task<void> body);
  static quvo::async::Task<void> wait(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace quvo::app
