// Turning two-step sign-in on and off: a set-up hands out a new authenticator secret, the
// enrolment proves the app holds it and issues the recovery codes, and turning it off takes a
// code. Both changes revoke every token of the account, so every device signs in again.
#include "server/accounts.hpp"
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/two_step.hpp"

#include <nlohmann/json.hpp>

namespace quvo::server {
namespace {

using nlohmann::json;

constexpr std::int64_t kSetupLifetimeMs = 15 * 60 * 1000;

// Shared by enrolling and disabling, so a wrong code gets the same answer in both.
const ApiError kBadCode{400, "The authenticator or recovery code is invalid, expired or already used.",
                        "mfa_code_invalid"};

// Begins a set-up without changing how the account signs in: the secret stays in mfa_setups until
// enroll() moves it to the user.
json start(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  if (two_step::enabled(ctx, caller.userId)) {
    throw ApiError(409, "An authenticator is already enabled.", "mfa_enabled");
  }
  const std::string id = crypto::newId();
  const std::string secret = two_step::newSecret();
  // A user has one pending set-up at a time; starting again makes the earlier setupId useless.
  ctx.db.run("DELETE FROM mfa_setups WHERE user_id = ?1", caller.userId);
  ctx.db.run("INSERT INTO mfa_setups (id, user_id, secret, expires) VALUES (?1, ?2, ?3, ?4)", id, caller.userId,
             two_step::sealForSetup(ctx, id, secret), ctx.clock.nowMs() + kSetupLifetimeMs);
  return {{"setupId", id}, {"setupKey", secret}};
}

json enroll(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string setupId = ex.string("setupId", 64);
  const std::string code = ex.string("code", 16);
  // Matching the user as well as the id means another account's setupId finds no row.
  auto row = ctx.db.query("SELECT secret, expires FROM mfa_setups WHERE id = ?1 AND user_id = ?2", setupId,
                          caller.userId);
  // A set-up is already over in the millisecond it expires: one started at 0 has expires 900000
  // and is refused from 900000 on.
  if (!row.step() || row.integer(1) <= ctx.clock.nowMs() || two_step::enabled(ctx, caller.userId)) {
    throw ApiError(400, "Start authenticator setup again.", "mfa_setup_unknown");
  }
  const auto secret = two_step::openForSetup(ctx, setupId, row.text(0));
  if (!secret) throw ApiError(400, "Start authenticator setup again.", "mfa_setup_unknown");
  // A wrong code leaves the set-up in place, so the user can try again until it expires.
  if (!two_step::totpMatches(*secret, code, ctx.clock.nowMs())) throw kBadCode;
  // Removing the set-up, storing the secret and issuing recovery codes belong together; the
  // transaction keeps a failure from leaving two-step sign-in on without its recovery codes.
  Transaction tx(ctx.db);
  ctx.db.run("DELETE FROM mfa_setups WHERE user_id = ?1", caller.userId);
  // The stored secret was sealed for the setup id, whose row is now gone, so it is sealed again
  // for the user id.
  ctx.db.run("UPDATE users SET mfa_secret = ?1 WHERE id = ?2", two_step::sealForUser(ctx, caller.userId, *secret),
             caller.userId);
  const auto codes = two_step::issueRecoveryCodes(ctx, caller.userId);
  tx.commit();
  // Runs only after the commit, so a failed enrolment signs nobody out.
  accounts::revokeAllTokens(ctx, caller.userId);
  ctx.audit.record(caller.workspaceId, "account.mfa_enabled", caller.userId);
  return {{"recoveryCodes", codes}};
}

json disable(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  // Longer than the 16 characters enroll() allows, because a recovery code is accepted here too.
  const std::string code = ex.string("code", 32);
  if (!two_step::enabled(ctx, caller.userId)) throw ApiError(409, "An authenticator is not enabled.", "mfa_disabled");
  // The code has to be checked while the secret and recovery codes still exist; the statements
  // below remove both.
  if (!two_step::checkCode(ctx, caller.userId, code)) throw kBadCode;
  ctx.db.run("UPDATE users SET mfa_secret = NULL WHERE id = ?1", caller.userId);
  ctx.db.run("DELETE FROM recovery_codes WHERE user_id = ?1", caller.userId);
  accounts::revokeAllTokens(ctx, caller.userId);
  ctx.audit.record(caller.workspaceId, "account.mfa_disabled", caller.userId);
  return json::object();
}

// Test hook: the current code of the user's enrolled or pending secret.
json currentCode(ServerContext &ctx, HttpExchange &ex) {
  const auto email = ex.query("email");
  if (!email) throw ApiError::invalidInput();
  auto user = ctx.db.query("SELECT id FROM users WHERE email = ?1", *email);
  if (!user.step()) throw ApiError(404, "Not found.", "not_found");
  // An enrolled secret wins; a pending set-up is looked at only when there is none, and its expiry
  // is not checked.
  auto secret = two_step::userSecret(ctx, user.text(0));
  if (!secret) {
    auto setup = ctx.db.query("SELECT id, secret FROM mfa_setups WHERE user_id = ?1", user.text(0));
    if (setup.step()) secret = two_step::openForSetup(ctx, setup.text(0), setup.text(1));
  }
  if (!secret) throw ApiError(404, "Not found.", "not_found");
  // The code depends on the number of whole 30-second steps since 1970: 95000 ms gives step 3, as
  // does everything from 90000 to 119999.
  return {{"code", two_step::totp(*secret, ctx.clock.nowMs() / 30'000)}};
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the router's use of them. The route
// that reveals current codes is added only with test hooks on.
void addMfaRoutes(Router &router, ServerContext &ctx) {
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("POST", "/api/auth/mfa/start", bindCtx(start));
  router.add("POST", "/api/auth/mfa/enroll", bindCtx(enroll));
  router.add("POST", "/api/auth/mfa/disable", bindCtx(disable));
  if (ctx.options.testHooks) router.add("GET", "/test/totp", bindCtx(currentCode));
}

}  // namespace quvo::server
