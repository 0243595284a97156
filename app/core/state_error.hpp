#pragma once
// A failure of the application's own state: the session engine's and the core's English
// user messages, and the host bridge's sentences already worded in the interface language.
// Its text form is "Bad state: " followed by the message, the prefix `errorText` removes.

#include <stdexcept>
#include <string>

namespace quvo::app {

class StateError : public std::runtime_error {
 public:
  explicit StateError(const std::string &message)
      : std::runtime_error("Bad state: " + message), message_(message) {}

  [[nodiscard]] const std::string &message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace quvo::app
