#pragma once
// A scripted host channel for tests of everything that talks to the desktop host.
//
// Each method answers from its script: a value, an error reply or not-implemented, each
// after an optional delay on the given timers (a `FakeTimers` for virtual time). Answers queue
// in order and the last one keeps answering later calls. A method can instead be held: its
// calls wait until the test completes them one by one. Every call is recorded with its
// arguments as the host would receive them (encoded and decoded with the standard codec).
//
// The fake is strict: a call to a method without a script fails the running test (and is
// answered not-implemented, as the real host answers unknown names) unless
// `allowUnscripted()` was called. `deliver` plays the host calling the application.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/host_channel.hpp"
#include "platform/async/timers.hpp"
#include "platform/engine/method_call.hpp"

namespace quvo::app::testing {

class FakeHostChannel final : public HostChannel {
 public:
  explicit FakeHostChannel(quvo::async::Timers &timers = quvo::async::systemTimers());
  ~FakeHostChannel() override;

  // ---- scripts ----
  FakeHostChannel &answer(const std::string &method, quvo::engine::Value value = {},
                          quvo::async::Millis delay = quvo::async::Millis(0));
  FakeHostChannel &fail(const std::string &method, std::string code, std::string message = {},
                        quvo::async::Millis delay = quvo::async::Millis(0));
  FakeHostChannel &notImplemented(const std::string &method,
                                  quvo::async::Millis delay = quvo::async::Millis(0));
  FakeHostChannel &script(const std::string &method, quvo::engine::MethodResult result,
                          quvo::async::Millis delay = quvo::async::Millis(0));
  // The answers of an X11 desktop that shares its screen and takes input: sound server up,
  // control and text allowed, displays selectable, nothing held to release.
  FakeHostChannel &answerAsSharingDesktop();
  // Forgets the method's script (its next call is unscripted).
  void forget(const std::string &method);
  // Calls of the method wait until `complete`.
  FakeHostChannel &hold(const std::string &method);
  // Answers the oldest waiting call of the method; false when none waits.
  bool complete(const std::string &method, quvo::engine::MethodResult result);
  [[nodiscard]] std::size_t waiting(const std::string &method) const;
  // Unscripted calls are answered not-implemented without failing the test.
  void allowUnscripted(bool allow = true) { allowUnscripted_ = allow; }

  // ---- what was called ----
  [[nodiscard]] const std::vector<quvo::engine::MethodCall> &calls() const { return calls_; }
  [[nodiscard]] std::vector<std::string> methods() const;
  [[nodiscard]] std::size_t count(std::string_view method) const;
  // The latest call of the method, or null.
  [[nodiscard]] const quvo::engine::MethodCall *last(std::string_view method) const;
  void clearCalls() { calls_.clear(); }

  // ---- the host calling the application ----
  [[nodiscard]] bool hasHandler() const { return static_cast<bool>(handler_); }
  // Hands the call to the application's handler and gives its answer (not-implemented when
  // no handler is set or the handler drops the reply).
  [[nodiscard]] quvo::async::Task<quvo::engine::MethodResult> deliver(
      std::string method, quvo::engine::Value arguments = {});

  // ---- HostChannel ----
  [[nodiscard]] quvo::async::Task<quvo::engine::MethodResult> invoke(
      std::string method, quvo::engine::Value arguments = {}) override;
  void setMethodCallHandler(quvo::engine::MethodCallHandler handler) override;

 private:
  struct Scripted {
    quvo::engine::MethodResult result;
    quvo::async::Millis delay;
  };
  struct Pending;

  quvo::async::Timers &timers_;
  std::map<std::string, std::deque<Scripted>, std::less<>> scripts_;
  std::map<std::string, std::deque<std::shared_ptr<Pending>>, std::less<>> held_;
  std::map<std::string, bool, std::less<>> holding_;
  std::vector<quvo::engine::MethodCall> calls_;
  std::vector<std::shared_ptr<Pending>> delayed_;
  quvo::engine::MethodCallHandler handler_;
  bool allowUnscripted_ = false;
};

}  // namespace quvo::app::testing
