/*
 * Compares the age of the caller's token, taken from its row in the tokens table, with the
 * configured limit, and offers a test route that makes tokens look older.
 */
#include "server/recent_sign_in.hpp"

#include "server/api_error.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/router.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"

#include <nlohmann/json.hpp>

namespace quvo::server::recent_sign_in {

void require(ServerContext &ctx, const Caller &caller) {
  auto row = ctx.db.query("SELECT created FROM tokens WHERE hash = ?1", caller.tokenHash);
  const std::int64_t limitMs = static_cast<std::int64_t>(ctx.options.recentSignInSeconds) * 1000;
  // A token without a row is refused like an old one. An age equal to the limit still passes: at
  // 600 seconds, 600,000 ms is accepted and 600,001 is not.
  if (!row.step() || ctx.clock.nowMs() - row.integer(0) > limitMs) {
    throw ApiError(403, "Sign in again before changing security settings.", "recent_sign_in_required");
  }
}

void addTestHook(Router &router, ServerContext &ctx) {
  router.add("POST", "/test/tokens/age", [&ctx](HttpExchange &ex) {
    const std::string email = ex.string("email", 254);
    const std::int64_t seconds = ex.integer("seconds", 0, 10LL * 365 * 24 * 3600);
    // Moves the issue time back instead of moving the clock, so other timings are unaffected. An
    // unknown email matches no rows and still gets the empty reply.
    ctx.db.run(
        "UPDATE tokens SET created = created - ?1 WHERE user_id IN "
        "(SELECT id FROM users WHERE email = ?2)",
        seconds * 1000, email);
    return nlohmann::json::object();
  });
}

}  // namespace quvo::server::recent_sign_in
