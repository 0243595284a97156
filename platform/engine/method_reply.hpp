#pragma once
// The answer slot of one method call. Movable, so a handler can keep it and answer from a
// later completion; it answers exactly once. A second answer is refused (false, logged); a
// slot destroyed unanswered answers "not implemented".

#include <string>

#include "platform/engine/reply.hpp"
#include "platform/engine/method_result.hpp"

namespace quvo::engine {

class MethodReply {
 public:
  MethodReply() = default;
  MethodReply(Reply reply, std::string method) : reply_(std::move(reply)), method_(std::move(method)) {}

  bool success(const Value &value = {});
  bool error(const std::string &code, const std::string &message = {}, const Value &details = {});
  bool notImplemented();
  bool send(const MethodResult &result);

  bool pending() const { return reply_.pending(); }

 private:
  bool refuse() const;

  Reply reply_;
  std::string method_;  // for the log line of a refused second answer
};

}  // namespace quvo::engine
