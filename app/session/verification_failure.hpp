#pragma once
// The failure of a security check of a session: the security code exchange, the pinned
// connection keys, a media leg whose keys were not announced, a helper that changed. Every
// one ends the session as a code mismatch. Its text form is the English user message alone,
// which `errorText` translates.

#include <exception>
#include <string>

namespace quvo::app {

class VerificationFailure : public std::exception {
 public:
  explicit VerificationFailure(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] const std::string &message() const noexcept { return message_; }
  [[nodiscard]] const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace quvo::app
