// Personal access tokens: the owner's list, creation behind a recent sign-in, and deletion.
// A token is shown once, in the creation reply; only its digest and prefix are kept.
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/personal_tokens.hpp"
#include "server/recent_sign_in.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quvo::server {
namespace {

using nlohmann::json;

// `24LL` keeps the product in 64 bits. A year is 365 * 86,400,000 = 31,536,000,000 ms, far beyond
// a 32-bit integer.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
// Enough for a few scripts; a forgotten token should be deleted, not piled up.
constexpr int kMaxTokens = 10;
// Counted from the start of the whole token, so the fixed `personal_tokens::kPrefix` takes up part
// of these characters.
constexpr std::size_t kPrefixLength = 8;

// The caller, signed in with their own sign-in token (a personal token manages no tokens).
Caller owner(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  // Without this check a personal token could create further tokens and so outlast its own expiry
  // date.
  if (caller.personalToken) throw ApiError(403, "This access token cannot do that.", "token_scope");
  return caller;
}

// Lists the caller's tokens in the current workspace, newest first. Expiry is not part of the
// query, so a row past its date still shows up until it is deleted.
json list(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = owner(ctx, ex);
  auto rows = ctx.db.query(
      "SELECT id, name, prefix, scopes, expires, last_used FROM api_tokens "
      "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY created DESC, id",
      caller.userId, caller.workspaceId);
  json tokens = json::array();
  while (rows.step()) {
    json token = {{"id", rows.text(0)},
                  {"name", rows.text(1)},
                  {"prefix", rows.text(2)},
                  {"scopes", json::parse(rows.text(3), nullptr, false)},
                  {"expires", rows.integer(4)}};
    // Left out for a token that has not been used yet, so a client must expect the field to be
    // missing.
    if (!rows.isNull(5)) token["lastUsed"] = rows.integer(5);
    tokens.push_back(std::move(token));
  }
  // The scopes on offer come along, and they are the same list that `create` checks a request
  // against.
  return {{"tokens", tokens}, {"scopes", personal_tokens::scopes()}};
}

// Refuses by role and by age of sign-in before it reads any input, then checks the input, then the
// limit. Nothing is written until all of these have passed.
json create(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = owner(ctx, ex);
  if (caller.role == "viewer") throw ApiError(403, "Viewers cannot create access tokens.", "forbidden");
  recent_sign_in::require(ctx, caller);

  const std::string name = ex.string("name", 60);
  const std::int64_t days = ex.integer("days", 1, 365);
  // The range check above admits any number from 1 to 365; only these four lifetimes are accepted,
  // so 31 is refused.
  if (days != 30 && days != 90 && days != 180 && days != 365) throw ApiError::invalidInput();
  if (!ex.body().contains("scopes") || !ex.body()["scopes"].is_array()) throw ApiError::invalidInput();
  json scopes = json::array();
  for (const json &scope : ex.body()["scopes"]) {
    const auto &offered = personal_tokens::scopes();
    // One bad entry fails the whole request: not a string, not on offer, or listed twice. The type
    // test has to come first, because `get<std::string>()` throws on other types.
    if (!scope.is_string() || std::find(offered.begin(), offered.end(), scope.get<std::string>()) == offered.end() ||
        std::find(scopes.begin(), scopes.end(), scope) != scopes.end()) {
      throw ApiError::invalidInput();
    }
    scopes.push_back(scope);
  }
  if (scopes.empty()) throw ApiError::invalidInput();

  auto count = ctx.db.query("SELECT COUNT(*) FROM api_tokens WHERE user_id = ?1 AND workspace_id = ?2",
                            caller.userId, caller.workspaceId);
  // Expired rows count towards the limit as well, since the query does not look at `expires`.
  if (count.step() && count.integer(0) >= kMaxTokens) {
    throw ApiError(409, "Delete a token before creating another.", "token_limit");
  }
  const std::string token = std::string(personal_tokens::kPrefix) + crypto::randomToken();
  // Read once, so that `created` and `expires` lie exactly the chosen number of days apart.
  const auto now = ctx.clock.nowMs();
  ctx.db.run(
      "INSERT INTO api_tokens (id, hash, prefix, user_id, workspace_id, name, scopes, created, expires) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      crypto::newId(), crypto::sha256Hex(token), token.substr(0, kPrefixLength), caller.userId,
      caller.workspaceId, name, scopes.dump(), now, now + days * kDayMs);
  ctx.audit.record(caller.workspaceId, "account.api_token_created", caller.userId);
  return {{"token", token}};
}

json remove(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = owner(ctx, ex);
  // User and workspace are part of the condition, so the id of someone else's token deletes
  // nothing and gets the same 404 as an unknown one.
  ctx.db.run("DELETE FROM api_tokens WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", ex.param("id"),
             caller.userId, caller.workspaceId);
  // Has to follow the delete directly, as `changes()` speaks of the latest statement.
  if (ctx.db.changes() == 0) throw ApiError(404, "This token was not found.", "token_not_found");
  ctx.audit.record(caller.workspaceId, "account.api_token_deleted", caller.userId);
  return json::object();
}

}  // namespace

void addTokenRoutes(Router &router, ServerContext &ctx) {
  // Turns a handler that takes the context into one that takes only the exchange. The context is
  // held by reference and must outlive the router.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("GET", "/api/tokens", bindCtx(list));
  router.add("POST", "/api/tokens", bindCtx(create));
  router.add("DELETE", "/api/tokens/:id", bindCtx(remove));
  if (ctx.options.testHooks) recent_sign_in::addTestHook(router, ctx);
}

}  // namespace quvo::server
