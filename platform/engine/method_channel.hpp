#pragma once
// A named channel of method calls over one messenger end, with the standard method codec.
//
// `invoke` sends a call and yields the other side's answer as a MethodResult (success,
// error or not-implemented); a reply that cannot be decoded becomes the error
// "INVALID_REPLY". The call handler receives each incoming call with its MethodReply; a
// call that cannot be decoded is answered with the error "INVALID_CALL" and never reaches
// the handler. The channel must not outlive its messenger end; answers to calls made
// through a channel that is gone still reach their awaiting task or callback.

#include <functional>
#include <memory>
#include <string>

#include "platform/async/task.hpp"
#include "platform/engine/binary_messenger.hpp"
#include "platform/engine/method_call.hpp"
#include "platform/engine/method_reply.hpp"
#include "platform/engine/method_result.hpp"

namespace quvo::engine {

using MethodCallHandler = std::function<void(MethodCall call, MethodReply reply)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger &messenger, std::string name);
  // Removes the call handler, if one was set.
  ~MethodChannel();
  MethodChannel(const MethodChannel &) = delete;
  MethodChannel &operator=(const MethodChannel &) = delete;

  const std::string &name() const { return name_; }

  // The call is sent when the task starts (it is lazy), so the channel must still exist
  // then; the answer reaches the task even if the channel is gone by the time it comes.
  quvo::async::Task<MethodResult> invoke(std::string method, Value arguments = {});
  // Callback form for code outside coroutines; `onResult` runs on the main loop.
  void invoke(std::string method, Value arguments, std::function<void(MethodResult)> onResult);
  // Sends the call and ignores the answer.
  void invokeNoReply(std::string method, Value arguments = {});

  // Replaces the handler of incoming calls; an empty handler removes it (calls then get
  // the not-implemented answer).
  void setMethodCallHandler(MethodCallHandler handler);

 private:
  BinaryMessenger &messenger_;
  std::string name_;
  bool hasHandler_ = false;
};

}  // namespace quvo::engine
