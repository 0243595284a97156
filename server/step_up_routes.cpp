// Step-up confirmation: the start answers how the user proves it is them (a mailed code, or
// the authenticator when two-step sign-in is on) and the verification checks that proof.
#include "server/api_error.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/mail_outbox.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/step_up.hpp"
#include "server/two_step.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace quvo::server {
namespace {

using nlohmann::json;

constexpr std::int64_t kCodeLifetimeMs = 10 * 60 * 1000;
constexpr std::int64_t kFreshMs = 10 * 60 * 1000;
constexpr int kMaxAttempts = 5;

// Held in memory only, so a restart forgets both the armed paths and the confirmations.
struct Armed {
  // Paths armed per user id.
  std::map<std::string, std::set<std::string>> paths;
  // Token digest -> end of its freshness.
  std::map<std::string, std::int64_t> freshUntil;
};

// Keeps one state per server context, so several servers in one process don't mix. The first call
// for a context creates an empty state, and std::map keeps the returned reference valid when
// others are added.
Armed &armed(const ServerContext &ctx) {
  static std::map<const ServerContext *, Armed> perServer;
  return perServer[&ctx];
}

// Mixing in the challenge id gives the same six digits a different hash in each challenge, so a
// stored hash matches only its own row.
std::string codeHash(const std::string &challengeId, const std::string &code) {
  return crypto::sha256Hex(challengeId + ":" + code);
}

// With two-step sign-in on, no challenge is stored and no mail is sent. Otherwise the client gets
// the challenge id and secret here while the code travels by mail, and verify() wants all three.
json start(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  if (two_step::enabled(ctx, caller.userId)) return {{"method", "authenticator"}};
  const std::string id = crypto::newId();
  const std::string secret = crypto::randomToken();
  const std::string code = crypto::randomDigits(6);
  const auto now = ctx.clock.nowMs();
  // Only hashes of the secret and the code are stored; the plain values exist in the answer and
  // the mail.
  ctx.db.run(
      "INSERT INTO challenges (id, secret_hash, user_id, email, purpose, code_hash, expires, sent) "
      "VALUES (?1, ?2, ?3, ?4, 'step_up', ?5, ?6, ?7)",
      id, crypto::sha256Hex(secret), caller.userId, caller.email, codeHash(id, code), now + kCodeLifetimeMs, now);
  json out = {{"method", "email"}, {"challengeId", id}, {"challengeSecret", secret}};
  // The answer waits for the mail; an undelivered code is no challenge.
  auto pending = ex.defer();
  // The callback runs after start() has returned, so it copies `out` and `id`; `ctx` is held by
  // reference and must still exist then.
  ctx.mail.send(caller.email, caller.userId, "step_up", code, now, [&ctx, pending, out, id](bool delivered) {
    if (delivered) {
      pending->reply(200, out);
      return;
    }
    ctx.db.run("DELETE FROM challenges WHERE id = ?1", id);
    pending->replyError(ApiError::mailUnavailable());
  });
  return out;
}

// Accepts either a mailed code, when the body names a challenge, or an authenticator or recovery
// code. A request with a "challengeId" never falls back to the authenticator check.
json verify(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string code = ex.string("code", 32);
  const auto now = ctx.clock.nowMs();
  if (ex.has("challengeId")) {
    const std::string id = ex.string("challengeId", 64);
    const std::string secret = ex.string("challengeSecret", 128);
    auto row = ctx.db.query(
        "SELECT secret_hash, user_id, code_hash, expires, attempts FROM challenges WHERE id = ?1 AND purpose = "
        "'step_up'",
        id);
    // One error serves every failed check, so the answer doesn't tell whether the challenge, the
    // secret, the account or the code was wrong.
    const ApiError invalid{400, "This code is invalid or expired. Request a new code.", "code_invalid"};
    // A code made at 1,000,000 ms works up to 1,599,999 and is refused at 1,600,000. After five
    // wrong codes the right one is refused too.
    if (!row.step() || !crypto::constantTimeEqual(row.text(0), crypto::sha256Hex(secret)) ||
        row.text(1) != caller.userId || row.integer(3) <= now || row.integer(4) >= kMaxAttempts) {
      throw invalid;
    }
    if (!crypto::constantTimeEqual(row.text(2), codeHash(id, code))) {
      // Only a wrong code counts as an attempt; a request that fails the checks above leaves the
      // counter alone.
      ctx.db.run("UPDATE challenges SET attempts = attempts + 1 WHERE id = ?1", id);
      throw invalid;
    }
    // Deleting the row makes the code work once.
    ctx.db.run("DELETE FROM challenges WHERE id = ?1", id);
  } else if (!two_step::checkCode(ctx, caller.userId, code)) {
    throw ApiError(400, "The authenticator or recovery code is invalid, expired or already used.",
                   "mfa_code_invalid");
  }
  Armed &state = armed(ctx);
  // Disarms all of the account's paths, while the freshness below belongs to the one token that
  // was used.
  state.paths.erase(caller.userId);
  state.freshUntil[caller.tokenHash] = now + kFreshMs;
  return json::object();
}

// Test hook: the account's calls to these paths need a step-up until it passes one.
json arm(ServerContext &ctx, HttpExchange &ex) {
  const std::string email = ex.string("email", 254);
  auto row = ctx.db.query("SELECT id FROM users WHERE email = ?1", email);
  if (!row.step()) throw ApiError(404, "Not found.", "not_found");
  const auto &paths = ex.body()["paths"];
  if (!paths.is_array()) throw ApiError::invalidInput();
  Armed &state = armed(ctx);
  // New paths join those already armed for the account.
  auto &set = state.paths[row.text(0)];
  for (const auto &path : paths) {
    if (!path.is_string()) throw ApiError::invalidInput();
    set.insert(path.get<std::string>());
  }
  // Arming asks for a new confirmation, whatever was confirmed before.
  state.freshUntil.clear();
  return json::object();
}

}  // namespace

namespace step_up {

// Passes when the account has no armed path equal to the request's path, or when the token is
// still fresh. A token confirmed at time t passes until t + 599,999 ms and is refused from t +
// 600,000.
void refuseIfArmed(ServerContext &ctx, const Caller &caller, const HttpExchange &exchange) {
  Armed &state = armed(ctx);
  auto user = state.paths.find(caller.userId);
  if (user == state.paths.end() || user->second.count(exchange.path()) == 0) return;
  auto fresh = state.freshUntil.find(caller.tokenHash);
  if (fresh != state.freshUntil.end() && fresh->second > ctx.clock.nowMs()) return;
  throw ApiError(403, "Confirm it is you before changing security settings.", "step_up_required");
}

}  // namespace step_up

void addStepUpRoutes(Router &router, ServerContext &ctx) {
  // The handlers keep a reference to `ctx`, so it must outlive the router.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("POST", "/api/auth/step-up/start", bindCtx(start));
  router.add("POST", "/api/auth/step-up/verify", bindCtx(verify));
  // Without the test option the route doesn't exist, and nothing else arms a path.
  if (ctx.options.testHooks) router.add("POST", "/test/step-up", bindCtx(arm));
}

}  // namespace quvo::server
