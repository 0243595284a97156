#pragma once
// Failures of host channel calls that a caller lets pass: an error reply of the native
// program (its upper-case code and its sentence), and the answer that the host has no such
// method. Their text forms name the code or the method; they are not meant for the user as
// they are (`errorText` shows the generic text in Arabic).

#include <stdexcept>
#include <string>

namespace quvo::app {

class HostChannelError : public std::runtime_error {
 public:
  HostChannelError(std::string code, std::string message)
      : std::runtime_error("HostChannelError(" + code + ", " + message + ")"),
        code_(std::move(code)),
        message_(std::move(message)) {}

  [[nodiscard]] const std::string &code() const noexcept { return code_; }
  [[nodiscard]] const std::string &message() const noexcept { return message_; }

 private:
  std::string code_;
  std::string message_;
};

class HostNotImplementedError : public std::runtime_error {
 public:
  explicit HostNotImplementedError(const std::string &method)
      : std::runtime_error("No implementation found for method " + method +
                           " on channel com.ostrel.quvo/host"),
        method_(method) {}

  [[nodiscard]] const std::string &method() const noexcept { return method_; }

 private:
  std::string method_;
};

}  // namespace quvo::app
