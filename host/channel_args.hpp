#pragma once
// Lenient readers of host-channel arguments and the three ways of answering a call.
// Arguments arrive as one map with string keys; anything else reads as if every key were
// missing.

#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/method_reply.hpp"
#include "platform/engine/value.hpp"

namespace quvo::host {

// The entry's string; empty when missing or not a string.
std::string TextArg(const engine::Value &args, std::string_view key);
// The entry's boolean; false when missing or not a boolean.
bool BoolArg(const engine::Value &args, std::string_view key);
// A finite double, or an integer as double; none when missing, of another type, or not finite.
std::optional<double> NumberArg(const engine::Value &args, std::string_view key);
// Whether the arguments are a map holding the key (whatever its value).
bool HasArg(const engine::Value &args, std::string_view key);

void Reply(engine::MethodReply &reply, const engine::Value &value = {});
void ReplyError(engine::MethodReply &reply, const std::string &code, const std::string &message);
void ReplyNotImplemented(engine::MethodReply &reply);

}  // namespace quvo::host
