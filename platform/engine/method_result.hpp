#pragma once
// The answer to a method call: a success value (null allowed), an error with a code, a
// message and optional details, or "not implemented" (the other side has no such method or
// no handler at all). Callers branch on it, so it is a value and not an exception.

#include <string>

#include "platform/engine/value.hpp"

namespace quvo::engine {

class [[nodiscard]] MethodResult {
 public:
  enum class Kind { Success, Error, NotImplemented };

  static MethodResult success(Value value = {}) {
    return MethodResult(Kind::Success, std::move(value), {}, {});
  }
  static MethodResult error(std::string code, std::string message = {}, Value details = {}) {
    return MethodResult(Kind::Error, std::move(details), std::move(code), std::move(message));
  }
  static MethodResult notImplemented() { return MethodResult(Kind::NotImplemented, {}, {}, {}); }

  Kind kind() const { return kind_; }
  bool isSuccess() const { return kind_ == Kind::Success; }
  bool isError() const { return kind_ == Kind::Error; }
  bool isNotImplemented() const { return kind_ == Kind::NotImplemented; }

  // The success value (null for the other kinds).
  const Value &value() const { return kind_ == Kind::Success ? payload_ : Value::null(); }
  // Error code and message (empty unless an error).
  const std::string &code() const { return code_; }
  const std::string &message() const { return message_; }
  // Error details (null unless an error that carried some).
  const Value &details() const { return kind_ == Kind::Error ? payload_ : Value::null(); }

  friend bool operator==(const MethodResult &, const MethodResult &) = default;

 private:
  MethodResult(Kind kind, Value payload, std::string code, std::string message)
      : kind_(kind), payload_(std::move(payload)), code_(std::move(code)), message_(std::move(message)) {}

  Kind kind_;
  Value payload_;
  std::string code_;
  std::string message_;
};

}  // namespace quvo::engine
