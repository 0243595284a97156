#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quvo::server {

struct ServerOptions;

// How long TURN credentials handed out now stay valid.
inline constexpr std::int64_t kTurnCredentialSeconds = 24 * 60 * 60;

// The ICE servers a client is given: the configured list, then the STUN servers, then the
// TURN servers with credentials in the time-limited REST form that TURN servers holding the
// same shared secret check: username "expiry:user" (expiry in seconds since 1970) and
// credential the Base64 of HMAC-SHA1 over the username with the secret. `user` names whom the
// credentials were made for (a session id, or a random id for a caller without one).
[[nodiscard]] nlohmann::json iceServersFor(const ServerOptions &options, std::int64_t nowMs,
                                           const std::string &user);

// The REST credential for a username (exposed for tests).
[[nodiscard]] std::string turnCredential(const std::string &secret, const std::string &username);

}  // namespace quvo::server
