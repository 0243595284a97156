#pragma once

#include <stdexcept>
#include <string>

namespace quvo::server {

// A refusal that goes back to the caller as {"error": text, "code": code} with an HTTP status.
// Handlers throw it; the dispatcher turns it into the answer, so no handler writes error bodies.
class ApiError : public std::runtime_error {
public:
  ApiError(int status, std::string error, std::string code = {});

  [[nodiscard]] int status() const { return _status; }
  [[nodiscard]] const std::string &error() const { return _error; }
  [[nodiscard]] const std::string &code() const { return _code; }

  // The refusals many endpoints share.
  static ApiError signInRequired();
  static ApiError signInAgain();
  static ApiError invalidInput();
  static ApiError adminRequired();
  static ApiError deviceNotFound();
  static ApiError sessionNotFound();
  static ApiError mailUnavailable();

private:
  int _status;
  std::string _error;
  std::string _code;
};

}  // namespace quvo::server
