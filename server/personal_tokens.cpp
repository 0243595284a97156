/*
 * Turns a bearer token with the personal prefix into a Caller, or refuses it. resolve() finds the
 * row by the token's digest, checks expiry, asks scopeFor() what the method and path need, and
 * compares that with the scopes stored on the row. The account is loaded and the use recorded
 * after those checks. An empty result means no stored token matched; a thrown ApiError means the
 * token is known but refused.
 */
#include "server/personal_tokens.hpp"

#include "server/api_error.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/server_context.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quvo::server::personal_tokens {

const std::vector<std::string> &scopes() {
  static const std::vector<std::string> kScopes = {"devices:read", "sessions:read", "team:read",
                                                   "audit:read"};
  return kScopes;
}

// Paths are compared whole, so "/api/devices/1" gives nothing. resolve() takes nothing as a
// refusal, so a route not listed here stays closed to these tokens.
std::optional<std::string> scopeFor(const std::string &method, const std::string &path) {
  if (method != "GET") return std::nullopt;
  if (path == "/api/devices") return "devices:read";
  if (path == "/api/sessions") return "sessions:read";
  if (path == "/api/team") return "team:read";
  if (path == "/api/audit") return "audit:read";
  return std::nullopt;
}

std::optional<Caller> resolve(ServerContext &ctx, const std::string &token, const HttpExchange &exchange) {
  if (token.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::string hash = crypto::sha256Hex(token);
  auto row = ctx.db.query("SELECT id, user_id, workspace_id, scopes, expires FROM api_tokens WHERE hash = ?1", hash);
  if (!row.step()) return std::nullopt;
  const std::string id = row.text(0);
  const std::string userId = row.text(1);
  const std::string workspaceId = row.text(2);
  // With exceptions turned off, malformed JSON parses to a discarded value. That is not an array,
  // so such a row grants no scope.
  const auto granted = nlohmann::json::parse(row.text(3), nullptr, false);
  const auto now = ctx.clock.nowMs();
  if (now >= row.integer(4)) throw ApiError::signInAgain();

  const auto needed = scopeFor(exchange.method(), exchange.path());
  const bool allowed = needed && granted.is_array() &&
                       std::any_of(granted.begin(), granted.end(),
                                   [&](const nlohmann::json &s) { return s.is_string() && s.get<std::string>() == *needed; });
  if (!allowed) throw ApiError(403, "This access token cannot do that.", "token_scope");
  const std::string header = exchange.header("X-Quvo-Workspace");
  // The header is optional, but when present it must name the token's own workspace.
  if (!header.empty() && header != workspaceId) {
    throw ApiError(403, "You do not have access to this workspace.", "workspace_access_denied");
  }
  // The account and its membership are checked as for any sign-in.
  Caller caller = Caller::ofUser(ctx, userId, workspaceId);
  caller.personalToken = true;
  ctx.db.run("UPDATE api_tokens SET last_used = ?1 WHERE id = ?2", now, id);
  return caller;
}

}  // namespace quvo::server::personal_tokens
