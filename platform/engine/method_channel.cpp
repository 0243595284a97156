#include "platform/engine/method_channel.hpp"

#include <glib.h>

#include "platform/engine/standard_codec.hpp"

namespace quvo::engine {

namespace {

MethodResult resultFromReply(const std::string &channel, const std::string &method, const Bytes &reply) {
  auto decoded = StandardCodec::decodeEnvelope(reply);
  if (!decoded) {
    g_warning("%s: reply to \"%s\" could not be decoded (%s at byte %zu of %zu)", channel.c_str(),
              method.c_str(), decoded.error().reason.c_str(), decoded.error().offset, reply.size());
    return MethodResult::error("INVALID_REPLY", "The reply could not be decoded.");
  }
  return std::move(*decoded);
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger &messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

MethodChannel::~MethodChannel() {
  if (hasHandler_) {
    messenger_.setHandler(name_, {});
  }
}

quvo::async::Task<MethodResult> MethodChannel::invoke(std::string method, Value arguments) {
  quvo::async::Completer<MethodResult> done;
  invoke(std::move(method), std::move(arguments), [done](MethodResult result) mutable {
    done.complete(std::move(result));
  });
  co_return co_await done;
}

void MethodChannel::invoke(std::string method, Value arguments,
                           std::function<void(MethodResult)> onResult) {
  Bytes message = StandardCodec::encodeMethodCall(MethodCall{method, std::move(arguments)});
  ReplyHandler onReply;
  if (onResult) {
    onReply = [channel = name_, method, onResult = std::move(onResult)](Bytes reply) {
      onResult(resultFromReply(channel, method, reply));
    };
  }
  messenger_.send(name_, std::move(message), std::move(onReply));
}

void MethodChannel::invokeNoReply(std::string method, Value arguments) {
  messenger_.send(name_, StandardCodec::encodeMethodCall(MethodCall{std::move(method), std::move(arguments)}));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  hasHandler_ = static_cast<bool>(handler);
  if (!handler) {
    messenger_.setHandler(name_, {});
    return;
  }
  messenger_.setHandler(name_, [channel = name_, handler = std::move(handler)](Bytes message, Reply reply) {
    auto call = StandardCodec::decodeMethodCall(message);
    if (!call) {
      g_warning("%s: call could not be decoded (%s at byte %zu of %zu)", channel.c_str(),
                call.error().reason.c_str(), call.error().offset, message.size());
      MethodReply(std::move(reply), "?").error("INVALID_CALL", "The method call could not be decoded.");
      return;
    }
    std::string method = call->method;
    handler(std::move(*call), MethodReply(std::move(reply), std::move(method)));
  });
}

}  // namespace quvo::engine
