#include "platform/engine/method_reply.hpp"

#include <glib.h>

#include "platform/engine/standard_codec.hpp"

namespace quvo::engine {

bool MethodReply::refuse() const {
  g_warning("second answer to method \"%s\" refused", method_.c_str());
  return false;
}

bool MethodReply::send(const MethodResult &result) {
  if (!reply_.pending()) {
    return refuse();
  }
  return reply_.send(StandardCodec::encodeResult(result));
}

bool MethodReply::success(const Value &value) {
  if (!reply_.pending()) {
    return refuse();
  }
  return reply_.send(StandardCodec::encodeSuccessEnvelope(value));
}

bool MethodReply::error(const std::string &code, const std::string &message, const Value &details) {
  if (!reply_.pending()) {
    return refuse();
  }
  return reply_.send(StandardCodec::encodeErrorEnvelope(code, message, details));
}

bool MethodReply::notImplemented() { return send(MethodResult::notImplemented()); }

}  // namespace quvo::engine
