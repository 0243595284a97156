/*
 * Turns a request's bearer token into a Caller by reading the tokens, users and memberships
 * tables. require() wraps optional(), which first tries the token as a personal one and otherwise
 * goes through fromToken() to ofUser(), where the account and then the membership are checked.
 * Refusals are thrown as ApiError, so ofUser() never returns a half-filled Caller.
 */
#include "server/caller.hpp"

#include "server/api_error.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/personal_tokens.hpp"
#include "server/server_context.hpp"
#include "server/step_up.hpp"

#include <nlohmann/json.hpp>

namespace quvo::server {
namespace {

// An empty header means no credentials, but a malformed one throws. The prefix is case-sensitive
// and needs text after it: "Bearer " alone (7 characters) is refused, "Bearer abc" gives "abc".
std::optional<std::string> bearer(const HttpExchange &exchange) {
  const std::string header = exchange.header("Authorization");
  if (header.empty()) return std::nullopt;
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    throw ApiError::signInRequired();
  }
  return header.substr(kPrefix.size());
}

}  // namespace

Caller Caller::fromToken(ServerContext &ctx, const std::string &token, const std::string &workspace) {
  // Bounds the input before it is hashed; 256 characters still pass.
  if (token.empty() || token.size() > 256) throw ApiError::signInRequired();
  const std::string hash = crypto::sha256Hex(token);
  auto row = ctx.db.query("SELECT revoked, user_id FROM tokens WHERE hash = ?1", hash);
  if (!row.step()) throw ApiError::signInRequired();
  if (row.integer(0) != 0) throw ApiError::signInAgain();
  Caller caller = ofUser(ctx, row.text(1), workspace);
  // Set here because ofUser() knows only the user and leaves tokenHash empty.
  caller.tokenHash = hash;
  return caller;
}

Caller Caller::ofUser(ServerContext &ctx, const std::string &userId, const std::string &workspace) {
  Caller caller;
  auto row = ctx.db.query(
      "SELECT id, name, email, verified, onboarding_complete, home_workspace, active FROM users WHERE id = ?1",
      userId);
  if (!row.step()) throw ApiError::signInRequired();
  if (row.integer(6) == 0) throw ApiError(403, "This account has been deactivated.", "account_inactive");
  caller.userId = row.text(0);
  caller.name = row.text(1);
  caller.email = row.text(2);
  caller.verified = row.integer(3) != 0;
  caller.onboardingComplete = static_cast<int>(row.integer(4));
  caller.homeWorkspace = row.text(5);
  caller.workspaceId = workspace.empty() ? caller.homeWorkspace : workspace;

  auto member = ctx.db.query(
      "SELECT m.role, m.active, w.name FROM memberships m JOIN workspaces w ON w.id = m.workspace_id "
      "WHERE m.workspace_id = ?1 AND m.user_id = ?2",
      caller.workspaceId, caller.userId);
  // The join gives no row for an unknown workspace or a missing membership. Both get the same 403
  // as an inactive membership, so the reply does not tell them apart.
  if (!member.step() || member.integer(1) == 0) {
    throw ApiError(403, "You do not have access to this workspace.", "workspace_access_denied");
  }
  caller.role = member.text(0);
  caller.workspaceName = member.text(2);
  return caller;
}

Caller Caller::require(ServerContext &ctx, const HttpExchange &exchange) {
  auto caller = optional(ctx, exchange);
  if (!caller) throw ApiError::signInRequired();
  return *caller;
}

std::optional<Caller> Caller::optional(ServerContext &ctx, const HttpExchange &exchange) {
  auto token = bearer(exchange);
  if (!token) return std::nullopt;
  // A personal token returns here, before the workspace header is read below and before the
  // step-up call.
  if (auto personal = personal_tokens::resolve(ctx, *token, exchange)) return personal;
  Caller caller = fromToken(ctx, *token, exchange.header("X-Quvo-Workspace"));
  step_up::refuseIfArmed(ctx, caller, exchange);
  return caller;
}

void Caller::requireManager() const {
  if (!manages()) throw ApiError::adminRequired();
}

nlohmann::json Caller::userJson() const {
  // "org" carries the workspace acted in, which may differ from the home workspace.
  return {{"id", userId}, {"name", name},
          {"email", email}, {"role", role},
          {"onboarding_complete", onboardingComplete}, {"org", workspaceId}};
}

}  // namespace quvo::server
