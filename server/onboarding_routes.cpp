// The first-run form of a new account: the user's name, for an owner the workspace's name,
// and the name of the computer it signed in on.
#include "server/api_error.hpp"
#include "server/caller.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"

#include <nlohmann/json.hpp>

namespace quvo::server {
namespace {

using nlohmann::json;

json completeOnboarding(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string name = ex.string("name", 100);
  const auto workspace = ex.optString("workspace", 100);
  const std::string deviceName = ex.string("deviceName", 100);
  const auto deviceId = ex.optString("deviceId", 64);
  (void)ex.optString("purpose", 20);
  (void)ex.optString("locale", 8);
  if (workspace && workspace->empty()) throw ApiError::invalidInput();

  Transaction tx(ctx.db);
  ctx.db.run("UPDATE users SET name = ?1, onboarding_complete = 1 WHERE id = ?2", name, caller.userId);
  // Only the owner names the workspace; anyone else's value is ignored.
  if (workspace && caller.role == "owner") {
    ctx.db.run("UPDATE workspaces SET name = ?1 WHERE id = ?2", *workspace, caller.workspaceId);
  }
  // Only a device of the caller's own in this workspace is renamed.
  if (deviceId) {
    ctx.db.run("UPDATE devices SET name = ?1 WHERE id = ?2 AND owner = ?3 AND workspace_id = ?4", deviceName,
               *deviceId, caller.userId, caller.workspaceId);
  }
  tx.commit();

  const Caller updated = Caller::require(ctx, ex);
  return {{"user", updated.userJson()}, {"workspace", {{"id", updated.workspaceId}, {"name", updated.workspaceName}}}};
}

}  // namespace

void addOnboardingRoutes(Router &router, ServerContext &ctx) {
  router.add("PATCH", "/api/onboarding", [&ctx](HttpExchange &ex) { return completeOnboarding(ctx, ex); });
}

}  // namespace quvo::server
