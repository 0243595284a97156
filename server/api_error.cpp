/*
 * Builds the refusals that handlers throw, each with its status, text and machine-readable code.
 */
#include "server/api_error.hpp"

namespace quvo::server {

// The base class is initialised first and copies the text; only then is it moved into _error. That
// keeps what() and error() equal.
ApiError::ApiError(int status, std::string error, std::string code)
    : std::runtime_error(error), _status(status), _error(std::move(error)), _code(std::move(code)) {}

ApiError ApiError::signInRequired() { return {401, "Please sign in.", "unauthorized"}; }

ApiError ApiError::signInAgain() { return {401, "Please sign in again.", "token_revoked"}; }

ApiError ApiError::invalidInput() { return {400, "Please check the highlighted information.", "invalid_input"}; }

ApiError ApiError::adminRequired() { return {403, "Workspace administrator access is required.", "forbidden"}; }

ApiError ApiError::deviceNotFound() { return {404, "Device not found.", "not_found"}; }

ApiError ApiError::sessionNotFound() { return {404, "Session not found.", "not_found"}; }

ApiError ApiError::mailUnavailable() {
  return {503, "Email delivery is unavailable. Try again later.", "mail_unavailable"};
}

}  // namespace quvo::server
