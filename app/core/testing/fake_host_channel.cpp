/*
 * Plays the host's side of the channel for tests. An outgoing call is recorded first, then held,
 * or answered from its method's script queue at once or after a timer; a hold wins over a script.
 * Both kinds of waiting call suspend on the completer of a shared `Pending`, which `complete`, the
 * timer or the destructor fills. In the other direction, `deliver` passes a call to the registered
 * handler and awaits the reply through a sink.
 */
#include "app/core/testing/fake_host_channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/async/task.hpp"
#include "platform/engine/standard_codec.hpp"

namespace quvo::app::testing {

using quvo::async::Completer;
using quvo::async::Millis;
using quvo::async::Task;
using quvo::async::Timer;
using quvo::engine::MethodCall;
using quvo::engine::ValueMap;
using quvo::engine::MethodResult;
using quvo::engine::StandardCodec;
using quvo::engine::Value;

// One suspended call: the completer its coroutine awaits and, for a delayed answer, the timer that
// fills it. A held call leaves the timer unset.
struct FakeHostChannel::Pending {
  Completer<MethodResult> answer;
  Timer timer;
};

namespace {

// What the host would receive: the value after the codec's round trip.
Value overTheWire(const Value &value) {
  auto decoded = StandardCodec::decodeValue(StandardCodec::encodeValue(value));
  if (!decoded) {
    // A value the codec cannot carry fails the test but does not stop it: the call goes on with an
    // empty value.
    ADD_FAILURE() << "host channel arguments do not survive the codec: " << decoded.error().reason;
    return {};
  }
  return std::move(*decoded);
}

// A reply slot for `deliver`: decodes what the application answered.
class ResultSink final : public quvo::engine::detail::ReplySink {
 public:
  Completer<MethodResult> result;
  void deliverReply(std::uint64_t, quvo::engine::Bytes reply) override {
    auto decoded = StandardCodec::decodeEnvelope(reply);
    result.complete(decoded ? std::move(*decoded)
                            : MethodResult::error("INVALID_REPLY", decoded.error().reason));
  }
};

}  // namespace

FakeHostChannel::FakeHostChannel(quvo::async::Timers &timers) : timers_(timers) {}

FakeHostChannel::~FakeHostChannel() {
  // Calls still waiting end as not-implemented, so no coroutine is left suspended forever.
  auto held = std::move(held_);
  // A resumed `invoke` erases its own entry from `delayed_`, so the loops below walk local
  // containers that this cannot change.
  auto delayed = std::move(delayed_);
  held_.clear();
  delayed_.clear();
  for (auto &[method, queue] : held) {
    for (auto &pending : queue) {
      pending->answer.complete(MethodResult::notImplemented());
    }
  }
  for (auto &pending : delayed) {
    // Cancelled first, so the timer cannot complete the same answer a second time.
    pending->timer.cancel();
    pending->answer.complete(MethodResult::notImplemented());
  }
}

FakeHostChannel &FakeHostChannel::script(const std::string &method, MethodResult result,
                                         Millis delay) {
  scripts_[method].push_back({std::move(result), delay});
  return *this;
}

FakeHostChannel &FakeHostChannel::answerAsSharingDesktop() {
  answer("audioServer", true);
  answer("capabilities", ValueMap{{"control", true}, {"text", true}});
  answer("selectDisplay", true);
  answer("permissions", ValueMap{});
  answer("sessionCapabilities", ValueMap{});
  answer("release");
  answer("releaseInput");
  return *this;
}

FakeHostChannel &FakeHostChannel::answer(const std::string &method, Value value, Millis delay) {
  return script(method, MethodResult::success(std::move(value)), delay);
}

FakeHostChannel &FakeHostChannel::fail(const std::string &method, std::string code,
                                       std::string message, Millis delay) {
  return script(method, MethodResult::error(std::move(code), std::move(message)), delay);
}

FakeHostChannel &FakeHostChannel::notImplemented(const std::string &method, Millis delay) {
  return script(method, MethodResult::notImplemented(), delay);
}

void FakeHostChannel::forget(const std::string &method) {
  // Lifts a hold as well. Calls already waiting stay in `held_` and still need `complete`.
  scripts_.erase(method);
  holding_.erase(method);
}

FakeHostChannel &FakeHostChannel::hold(const std::string &method) {
  holding_[method] = true;
  return *this;
}

bool FakeHostChannel::complete(const std::string &method, MethodResult result) {
  auto it = held_.find(method);
  if (it == held_.end() || it->second.empty()) {
    return false;
  }
  auto pending = it->second.front();
  // Taken off the queue before it is completed, so the resumed caller no longer finds itself in
  // `waiting`.
  it->second.pop_front();
  pending->answer.complete(std::move(result));
  return true;
}

std::size_t FakeHostChannel::waiting(const std::string &method) const {
  auto it = held_.find(method);
  return it == held_.end() ? 0 : it->second.size();
}

std::vector<std::string> FakeHostChannel::methods() const {
  std::vector<std::string> out;
  for (const auto &c : calls_) {
    out.push_back(c.method);
  }
  return out;
}

std::size_t FakeHostChannel::count(std::string_view method) const {
  return static_cast<std::size_t>(std::count_if(
      calls_.begin(), calls_.end(), [&](const MethodCall &c) { return c.method == method; }));
}

const MethodCall *FakeHostChannel::last(std::string_view method) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->method == method) {
      // Points into `calls_`, so it is good only until the next recorded call or `clearCalls`.
      return &*it;
    }
  }
  return nullptr;
}

Task<MethodResult> FakeHostChannel::invoke(std::string method, Value arguments) {
  // Recorded before an answer is chosen, so held and unscripted calls are counted too.
  calls_.push_back({method, overTheWire(arguments)});
  auto pending = std::make_shared<Pending>();
  if (holding_.count(method)) {
    held_[method].push_back(pending);
    co_return co_await pending->answer;
  }
  auto script = scripts_.find(method);
  if (script == scripts_.end() || script->second.empty()) {
    if (!allowUnscripted_) {
      ADD_FAILURE() << "unexpected host channel call \"" << method << "\"";
    }
    co_return MethodResult::notImplemented();
  }
  Scripted next = script->second.front();
  // With answers A and B queued, the first call takes A and removes it; the second gets B, which
  // stays as the last entry and answers every later call.
  if (script->second.size() > 1) {
    script->second.pop_front();
  }
  if (next.delay.count() == 0) {
    co_return next.result;
  }
  delayed_.push_back(pending);
  // `Pending` owns the timer, so a shared pointer in the callback would make the two keep each
  // other alive.
  std::weak_ptr<Pending> weak = pending;
  pending->timer = timers_.after(next.delay, [weak, result = next.result] {
    if (auto p = weak.lock()) {
      p->answer.complete(result);
    }
  });
  MethodResult result = co_await pending->answer;
  std::erase(delayed_, pending);
  co_return result;
}

void FakeHostChannel::setMethodCallHandler(quvo::engine::MethodCallHandler handler) {
  handler_ = std::move(handler);
}

Task<MethodResult> FakeHostChannel::deliver(std::string method, Value arguments) {
  if (!handler_) {
    co_return MethodResult::notImplemented();
  }
  // Shared between the reply and this coroutine, so the completer is still there whether the
  // handler answers at once or later.
  auto sink = std::make_shared<ResultSink>();
  quvo::engine::MethodReply reply(quvo::engine::Reply(sink, 1), method);
  handler_(MethodCall{method, overTheWire(arguments)}, std::move(reply));
  co_return co_await sink->result;
}

}  // namespace quvo::app::testing
