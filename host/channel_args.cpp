/*
 * Looks up one key per call and checks the entry's type before reading it, so a wrong type yields
 * the same fallback as a missing key. The reply functions only forward to the reply object,
 * keeping callers to one small set of calls.
 */
#include "host/channel_args.hpp"

#include <cmath>

namespace quvo::host {

std::string TextArg(const engine::Value &args, std::string_view key) {
  const engine::Value *entry = args.find(key);
  return entry != nullptr && entry->isString() ? entry->asString() : std::string();
}

bool BoolArg(const engine::Value &args, std::string_view key) {
  const engine::Value *entry = args.find(key);
  return entry != nullptr && entry->isBool() && entry->asBool();
}

std::optional<double> NumberArg(const engine::Value &args, std::string_view key) {
  const engine::Value *entry = args.find(key);
  if (entry == nullptr) {
    return std::nullopt;
  }
  // Integers are tested first because they are a separate type from doubles; beyond 2^53 the
  // conversion may round.
  if (entry->isInt()) {
    return static_cast<double>(entry->asInt());
  }
  if (entry->isDouble() && std::isfinite(entry->asDouble())) {
    return entry->asDouble();
  }
  return std::nullopt;
}

bool HasArg(const engine::Value &args, std::string_view key) { return args.find(key) != nullptr; }

void Reply(engine::MethodReply &reply, const engine::Value &value) { reply.success(value); }

void ReplyError(engine::MethodReply &reply, const std::string &code, const std::string &message) {
  reply.error(code, message);
}

void ReplyNotImplemented(engine::MethodReply &reply) { reply.notImplemented(); }

}  // namespace quvo::host
