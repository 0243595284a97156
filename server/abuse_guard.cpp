/*
 * Keeps passcode guessing in bounds and reads a workspace's blocks and an account's risk. Wrong
 * passcodes are counted in the shared limiter: passcodeFailed adds them and passcodeLockedFor
 * reads them, so both must build the same two keys and use the same window. Blocks and risk are
 * read from the database at each call, with nothing cached here.
 */
#include "server/abuse_guard.hpp"

#include "server/clock.hpp"
#include "server/database.hpp"
#include "server/rate_limiter.hpp"
#include "server/server_context.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quvo::server::abuse {
namespace {

constexpr int kPasscodeTriesPerAddress = 5;
constexpr int kPasscodeTriesPerSession = 50;
constexpr std::int64_t kPasscodeWindowMs = 15 * 60 * 1000;

std::string sessionKey(const std::string &sessionId) { return "passcode:" + sessionId; }
std::string addressKey(const std::string &sessionId, const std::string &address) {
  return "passcode:" + sessionId + ":" + address;
}

}  // namespace

// Both limits are asked, and when both are reached the longer wait wins: 40 and 300 seconds give
// 300, so the caller is not told to come back while the other limit still holds.
std::optional<int> passcodeLockedFor(ServerContext &ctx, const std::string &sessionId, const std::string &address) {
  const auto now = ctx.clock.nowMs();
  auto byAddress = ctx.limiter.wait(addressKey(sessionId, address), kPasscodeTriesPerAddress, kPasscodeWindowMs, now);
  auto bySession = ctx.limiter.wait(sessionKey(sessionId), kPasscodeTriesPerSession, kPasscodeWindowMs, now);
  if (byAddress && bySession) return std::max(*byAddress, *bySession);
  return byAddress ? byAddress : bySession;
}

void passcodeFailed(ServerContext &ctx, const std::string &sessionId, const std::string &address) {
  const auto now = ctx.clock.nowMs();
  (void)ctx.limiter.hit(addressKey(sessionId, address), kPasscodeTriesPerAddress + 1, kPasscodeWindowMs, now);
  (void)ctx.limiter.hit(sessionKey(sessionId), kPasscodeTriesPerSession + 1, kPasscodeWindowMs, now);
}

bool isBlocked(ServerContext &ctx, const std::string &workspaceId, const std::optional<std::string> &userId,
               const std::string &address) {
  auto row = ctx.db.query(
      "SELECT 1 FROM abuse_blocks WHERE workspace_id = ?1 AND "
      "((kind = 'user' AND value = ?2) OR (kind = 'address' AND value = ?3)) LIMIT 1",
      workspaceId, userId.value_or(""), address);
  return row.step();
}

nlohmann::json riskSignal(ServerContext &ctx, const std::optional<std::string> &userId) {
  nlohmann::json reasons = nlohmann::json::array();
  std::string level = "none";
  if (userId) {
    const auto now = ctx.clock.nowMs();
    auto user = ctx.db.query("SELECT created FROM users WHERE id = ?1", *userId);
    if (user.step() && now - user.integer(0) < 24LL * 3600 * 1000) {
      reasons.push_back("new_account");
      level = "caution";
    }
    auto reported = ctx.db.query(
        "SELECT 1 FROM abuse_reports WHERE created > ?1 AND reported_user = ?2 LIMIT 1",
        now - 7LL * 24 * 3600 * 1000, *userId);
    // A report raises the level but keeps the earlier reason: an account made two hours ago and
    // reported yesterday gives "high" with both reasons.
    if (reported.step()) {
      reasons.push_back("reported");
      level = "high";
    }
  }
  return {{"level", level}, {"reasons", reasons}};
}

}  // namespace quvo::server::abuse
