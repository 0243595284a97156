#pragma once
// The one failure type of the server client: a message for the user, the HTTP status (0 when
// no answer came from the server) and the server's machine-readable reason when it gave one.
// Its text form is the message alone.

#include <optional>
#include <stdexcept>
#include <string>

namespace quvo::app {

class ApiException : public std::runtime_error {
 public:
  ApiException(const std::string &message, int status,
               std::optional<std::string> code = std::nullopt)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}

  [[nodiscard]] std::string message() const { return what(); }
  [[nodiscard]] int status() const noexcept { return status_; }
  [[nodiscard]] const std::optional<std::string> &code() const noexcept { return code_; }

 private:
  int status_;
  std::optional<std::string> code_;
};

}  // namespace quvo::app
