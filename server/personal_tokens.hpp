#pragma once

#include <optional>
#include <string>
#include <vector>

// Personal access tokens: read-only bearers for a user's scripts. Each is bound to the user and
// the workspace it was made in, limited to its scopes, ends on its expiry, and is stored only
// as its SHA-256 digest beside a short prefix the owner recognises it by.
namespace quvo::server {
struct ServerContext;
struct Caller;
class HttpExchange;
}  // namespace quvo::server

namespace quvo::server::personal_tokens {

// Every token starts with this, so scripts, logs and secret scanners can tell one apart.
inline constexpr const char *kPrefix = "qvt_";
// The scopes offered, in the order the dialog lists them.
[[nodiscard]] const std::vector<std::string> &scopes();
// The scope a request needs: only reading the four lists a token can be given.
[[nodiscard]] std::optional<std::string> scopeFor(const std::string &method, const std::string &path);

// The caller behind a personal token, when `token` is one; refuses (throws) an expired token,
// a request outside the token's scopes and any write. Nothing for any other token.
[[nodiscard]] std::optional<Caller> resolve(ServerContext &ctx, const std::string &token,
                                            const HttpExchange &exchange);

}  // namespace quvo::server::personal_tokens
