// Test-only controls under /test/, registered only with --test-hooks: seed accounts and
// devices, read "mailed" codes, force socket closes, inject messages, end sessions, shorten
// grace periods and shift the clock.
#include "server/accounts.hpp"
#include "server/api_error.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/mail_outbox.hpp"
#include "server/presence_hub.hpp"
#include "server/rate_limiter.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/signalling_hub.hpp"

#include <nlohmann/json.hpp>

namespace quvo::server {
namespace {

using nlohmann::json;

// Brings a running server back to an empty start without a restart. Open sockets are closed before
// the rows are cleared, and the offset set through setClock goes back to 0, so a test that moved
// time does not pass its shift on to the next one.
json reset(ServerContext &ctx, HttpExchange &) {
  ctx.signalling.closeAll();
  ctx.presence.closeAll();
  ctx.db.clear();
  ctx.mail.clear();
  ctx.limiter.clear();
  ctx.clock.setOffsetMs(0);
  return json::object();
}

// Creates the account through accounts::createUser, as a real one would be, then sets by SQL what
// that call does not take. The reply carries a token, so a test can act as the user without
// signing in first.
json seedUser(ServerContext &ctx, HttpExchange &ex) {
  const std::string email = ex.string("email", 254);
  const std::string password = ex.string("password", 1024, 1, false);
  const std::string name = ex.string("name", 100);
  const auto workspaceId = ex.optString("workspaceId", 64);
  // The default role follows the workspace: with a workspaceId and no role the account becomes a
  // technician there, without one it becomes the owner of its own. A role in the request wins in
  // both cases.
  const std::string role = ex.optString("role", 20).value_or(workspaceId ? "technician" : "owner");
  const bool verified = ex.optBoolean("verified").value_or(true);
  // An absent field counts as 1, while a present one must be 0 or 1 because it goes into the
  // column as it is.
  const auto onboarding = ex.has("onboardingComplete") ? ex.integer("onboardingComplete", 0, 1) : 1;

  std::optional<accounts::Invitation> membership;
  if (workspaceId) {
    // The lookup turns an unknown workspace into a 404 before a row has been written.
    auto ws = ctx.db.query("SELECT 1 FROM workspaces WHERE id = ?1", *workspaceId);
    if (!ws.step()) throw ApiError(404, "Workspace not found.", "not_found");
    // A throw-away invitation reuses the normal membership path.
    membership = accounts::Invitation{crypto::newId(), *workspaceId, email, role};
  }
  const std::string userId = accounts::createUser(ctx, email, name, password, verified, membership);
  ctx.db.run("UPDATE users SET onboarding_complete = ?1 WHERE id = ?2", onboarding, userId);
  // With a workspace, the role already travelled in the invitation. Without one, createUser is
  // told no role, so it is changed afterwards; the match is by user alone, which suits an account
  // made a moment ago.
  if (!workspaceId && role != "owner") {
    ctx.db.run("UPDATE memberships SET role = ?1 WHERE user_id = ?2", role, userId);
  }
  // Read back from the row, because without a given workspaceId the handler does not know the id
  // yet.
  auto home = ctx.db.query("SELECT home_workspace FROM users WHERE id = ?1", userId);
  const std::string homeWorkspace = home.step() ? home.text(0) : std::string();
  return {{"user", {{"id", userId}, {"email", email}, {"name", name}}},
          {"workspaceId", homeWorkspace},
          {"token", accounts::issueToken(ctx, userId)}};
}

// Writes the row directly instead of going through enrolment, and neither the workspace nor the
// owner is looked up first. The id is returned both at the top level and inside "device".
json seedDevice(ServerContext &ctx, HttpExchange &ex) {
  const std::string workspaceId = ex.string("workspaceId", 64);
  const std::string owner = ex.string("owner", 64);
  const std::string name = ex.string("name", 100);
  const std::string platform = ex.string("platform", 20);
  const auto mac = ex.optString("mac", 17);
  const std::string id = crypto::newId();
  // The hash is of a random token that is dropped at once, so no client holds the matching
  // enrollment value. The creation time comes from the shifted clock, not the system one.
  ctx.db.run(
      "INSERT INTO devices (id, workspace_id, owner, name, platform, mac, enrollment_hash, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      id, workspaceId, owner, name, platform, mac, crypto::sha256Hex(crypto::randomToken()), ctx.clock.nowMs());
  return {{"id", id}, {"device", {{"id", id}}}};
}

// An address without mail gives an empty list rather than an error, which lets a test prove that
// nothing was sent. A missing "to" is refused.
json mail(ServerContext &ctx, HttpExchange &ex) {
  const auto to = ex.query("to");
  if (!to) throw ApiError::invalidInput();
  // Starting from an explicit array makes an empty result go out as [] and not null.
  json messages = json::array();
  for (const auto &m : ctx.mail.messagesTo(*to)) {
    messages.push_back({{"to", m.to}, {"purpose", m.purpose}, {"code", m.code}, {"sent", m.sent}});
  }
  return {{"messages", messages}};
}

// Closes either a device's presence socket or one side of a session. A deviceId takes precedence;
// sessionId and side are read only when it is absent.
json closeSockets(ServerContext &ctx, HttpExchange &ex) {
  // 1000 is the WebSocket code for a normal closure and the lowest one accepted here. The upper
  // bound of 4999 also keeps the cast to int lossless.
  const int code = static_cast<int>(ex.has("code") ? ex.integer("code", 1000, 4999) : 1000);
  const std::string reason = ex.optString("reason", 100, false).value_or("");
  const bool abrupt = ex.optBoolean("abrupt").value_or(false);
  if (auto deviceId = ex.optString("deviceId", 64)) {
    // The result of closeDevice is not used, so being offline has to be found out beforehand to
    // answer with an error.
    if (!ctx.presence.isOnline(*deviceId)) throw ApiError::deviceNotFound();
    ctx.presence.closeDevice(*deviceId, code, reason, abrupt);
    return json::object();
  }
  const std::string sessionId = ex.string("sessionId", 64);
  const std::string side = ex.string("side", 10);
  if (!ctx.signalling.closeSockets(sessionId, side, code, reason, abrupt)) throw ApiError::sessionNotFound();
  return json::object();
}

// Pushes a JSON object to a device or to one side of a session, chosen as in closeSockets. Its
// content is not checked, so a test can send message types of its own making.
json sendMessage(ServerContext &ctx, HttpExchange &ex) {
  // The contains test has to come first: it is false for a missing key and for a body that is no
  // object, and the short circuit then keeps [] from being applied.
  if (!ex.body().contains("message") || !ex.body()["message"].is_object()) throw ApiError::invalidInput();
  const json &message = ex.body()["message"];
  if (auto deviceId = ex.optString("deviceId", 64)) {
    if (!ctx.presence.send(*deviceId, message)) throw ApiError::deviceNotFound();
    return json::object();
  }
  if (!ctx.signalling.sendTo(ex.string("sessionId", 64), ex.string("side", 10), message)) {
    throw ApiError::sessionNotFound();
  }
  return json::object();
}

// The reason is checked before the session, so a wrong reason for an unknown id is answered as
// invalid input, not as a missing session.
json endSession(ServerContext &ctx, HttpExchange &ex) {
  const std::string reason = ex.optString("reason", 20).value_or("ended");
  if (reason != "ended" && reason != "expired" && reason != "interrupted" && reason != "denied") {
    throw ApiError::invalidInput();
  }
  // endSession gives nothing back that is used here, so the session is looked up first to report
  // an unknown id.
  if (!ctx.signalling.find(ex.param("id"))) throw ApiError::sessionNotFound();
  ctx.signalling.endSession(ex.param("id"), reason);
  return json::object();
}

// Accepts one second up to one day (86400 s); zero is refused.
json setGrace(ServerContext &ctx, HttpExchange &ex) {
  const int seconds = static_cast<int>(ex.integer("seconds", 1, 86400));
  if (!ctx.signalling.setGrace(ex.param("id"), seconds)) throw ApiError::sessionNotFound();
  return json::object();
}

// The path parameter is the support code itself, not a session id.
json expireSupportCode(ServerContext &ctx, HttpExchange &ex) {
  if (!ctx.signalling.expireSupportCode(ex.param("code"))) throw ApiError::sessionNotFound();
  return json::object();
}

json setClock(ServerContext &ctx, HttpExchange &ex) {
  // The bounds are the 32-bit range in seconds, expressed in milliseconds: about 68 years either
  // way. The LL suffix makes the multiplication 64-bit, since 2147483647 * 1000 overflows an int.
  // An offset of 61000 puts the clock 61 seconds ahead.
  ctx.clock.setOffsetMs(ex.integer("offsetMs", INT32_MIN * 1000LL, INT32_MAX * 1000LL));
  return json::object();
}

json sessionLog(ServerContext &ctx, HttpExchange &ex) {
  const auto id = ex.query("sessionId");
  if (!id) throw ApiError::invalidInput();
  return {{"messages", ctx.signalling.log(*id)}};
}

json state(ServerContext &ctx, HttpExchange &) {
  return {{"sessions", ctx.signalling.state()}, {"devices", ctx.presence.state()}};
}

}  // namespace

// The registered handlers keep a reference to ctx, so it must outlive the router.
void addTestHooks(Router &router, ServerContext &ctx) {
  // The router answers these only to callers on this machine.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    // fn is captured by value because it is a parameter of bindCtx and is gone once that returns;
    // ctx stays a reference to the caller's object.
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("POST", "/test/reset", bindCtx(reset));
  router.add("POST", "/test/users", bindCtx(seedUser));
  router.add("POST", "/test/devices", bindCtx(seedDevice));
  router.add("GET", "/test/mail", bindCtx(mail));
  router.add("POST", "/test/sockets/close", bindCtx(closeSockets));
  router.add("POST", "/test/sockets/send", bindCtx(sendMessage));
  // The names after the colon must match what the handlers ask ex.param for: "id" here and "code"
  // for support codes.
  router.add("POST", "/test/sessions/:id/end", bindCtx(endSession));
  router.add("POST", "/test/sessions/:id/grace", bindCtx(setGrace));
  router.add("POST", "/test/support-codes/:code/expire", bindCtx(expireSupportCode));
  router.add("POST", "/test/clock", bindCtx(setClock));
  router.add("GET", "/test/log", bindCtx(sessionLog));
  router.add("GET", "/test/state", bindCtx(state));
}

}  // namespace quvo::server
