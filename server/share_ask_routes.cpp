// Asks to share a screen: a user who manages a device asks it to share; the device hears the
// ask on its presence socket ("share.ask"), its user allows or declines, and an allowed ask
// opens a session between the two. The asker polls the ask's state and withdraws it when it
// gives up. Asks live in memory only: they last two minutes.
#include "server/accounts.hpp"
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/presence_hub.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/signalling_hub.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <map>
#include <unordered_map>

namespace quvo::server {
namespace {

using nlohmann::json;
using Side = SignallingHub::Side;

constexpr std::int64_t kAskLifetimeMs = 120 * 1000;
// The host gets its ticket once, in the answer, so it lasts five minutes; the asker manages with
// one minute because askState issues a fresh ticket at each poll.
constexpr std::int64_t kHostTicketMs = 5 * 60 * 1000;
constexpr std::int64_t kViewerTicketMs = 60 * 1000;

struct Ask {
  std::string id;
  std::string workspaceId;
  std::string deviceId;
  std::string asker;
  std::string askerName;
  std::string askerWorkspaceName;
  // Leaves "pending" once and never goes back: close changes it only while it is still pending.
  std::string status = "pending";  // "pending", "accepted", "declined", "expired"
  std::string sessionId;
  std::int64_t expiresMs = 0;
  // GLib source id of the lifetime timer, 0 when none is running. It must be cleared when the
  // timer fires, or a later close would try to remove a source that is gone.
  unsigned timer = 0;
};

// The asks of each running server.
std::map<const ServerContext *, std::unordered_map<std::string, Ask>> &stores() {
  // Keyed by the context's address, so that several servers in one process keep their asks apart.
  static std::map<const ServerContext *, std::unordered_map<std::string, Ask>> all;
  return all;
}

// Creates the server's map on first use. An unordered_map keeps its elements in place when it
// grows, so an Ask reference stays valid while other asks are added.
std::unordered_map<std::string, Ask> &asksOf(ServerContext &ctx) { return stores()[&ctx]; }

ApiError unavailable() { return ApiError(404, "This request is unavailable. Start again.", "not_found"); }
ApiError askExpired() { return ApiError(410, "This request has expired. Start again.", "ask_expired"); }
ApiError notYourDevice() {
  return ApiError(403, "This device does not belong to your account.", "forbidden");
}

// Ends a waiting ask and tells the device's sockets that it is gone.
void close(ServerContext &ctx, Ask &ask, const std::string &status) {
  // The timer goes first, so an ask that is answered or withdrawn is not closed a second time when
  // its two minutes are up. onAskLifetimeOver has already cleared the id when it comes here.
  if (ask.timer) {
    g_source_remove(ask.timer);
    ask.timer = 0;
  }
  if (ask.status == "pending") ask.status = status;
  ctx.presence.send(ask.deviceId, {{"type", "share.ask.closed"}, {"askId", ask.id}});
}

// A pending ask past its lifetime counts as expired, whether or not its timer ran yet
// (the test clock can move time ahead of the timers).
void settle(ServerContext &ctx, Ask &ask) {
  // The limit is inclusive: with expiresMs 120,000 the ask is still pending at 119,999 and expired
  // at 120,000.
  if (ask.status == "pending" && ctx.clock.nowMs() >= ask.expiresMs) close(ctx, ask, "expired");
}

// What the timer needs to find its ask again. It holds the id and not a pointer, because createAsk
// moves the Ask into the map after the timer is started. The context must outlive the timer.
struct Expiry {
  ServerContext *ctx;
  std::string askId;
};

gboolean onAskLifetimeOver(gpointer data) {
  auto *expiry = static_cast<Expiry *>(data);
  auto &asks = asksOf(*expiry->ctx);
  auto it = asks.find(expiry->askId);
  if (it != asks.end()) {
    it->second.timer = 0;
    if (it->second.status == "pending") close(*expiry->ctx, it->second, "expired");
  }
  return G_SOURCE_REMOVE;
}

// Checks the caller's right to the device, then that the device can hear the ask and is free, and
// only then starts the timer, sends the ask and stores it. Nothing needs undoing when a check
// throws.
json createAsk(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string deviceId = ex.param("id");
  // The workspace is part of the lookup, so a device of another workspace is answered as not
  // found, not as forbidden.
  auto device = ctx.db.query("SELECT owner FROM devices WHERE id = ?1 AND workspace_id = ?2", deviceId,
                             caller.workspaceId);
  if (!device.step()) throw ApiError::deviceNotFound();
  const std::string owner = device.text(0);
  if (owner != caller.userId && !caller.manages()) throw notYourDevice();
  if (!ctx.presence.acceptsShareRequests(deviceId)) {
    throw ApiError(409, "The host is not connected. Ask them to keep Quvo open.", "host_offline");
  }
  if (auto live = ctx.signalling.liveSessionOfDevice(deviceId)) {
    auto view = ctx.signalling.find(*live);
    // A live session blocks the ask only while its host is connected or within its grace period;
    // one whose host has not arrived does not.
    if (view && (view->hostOnline || view->hostAway)) {
      throw ApiError(409, "This device already has an active session.", "session_active");
    }
  }
  Ask ask;
  ask.id = crypto::newId();
  ask.workspaceId = caller.workspaceId;
  ask.deviceId = deviceId;
  ask.asker = caller.userId;
  ask.askerName = caller.name;
  ask.askerWorkspaceName = caller.workspaceName;
  ask.expiresMs = ctx.clock.nowMs() + kAskLifetimeMs;
  ask.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kAskLifetimeMs), onAskLifetimeOver,
                                 new Expiry{&ctx, ask.id}, [](gpointer p) { delete static_cast<Expiry *>(p); });
  ctx.presence.send(deviceId, {{"type", "share.ask"},
                               {"askId", ask.id},
                               {"name", ask.askerName},
                               {"workspace", ask.askerWorkspaceName},
                               {"sameAccount", owner == caller.userId},
                               {"expires", ask.expiresMs}});
  const std::string id = ask.id;
  asksOf(ctx).emplace(id, std::move(ask));
  return {{"askId", id}};
}

Ask &askOfAsker(ServerContext &ctx, const Caller &caller, const std::string &askId) {
  auto &asks = asksOf(ctx);
  auto it = asks.find(askId);
  // An unknown ask, another user's ask and one from a different workspace get the same 404, so the
  // answer does not tell whether the id exists.
  if (it == asks.end() || it->second.asker != caller.userId || it->second.workspaceId != caller.workspaceId) {
    throw unavailable();
  }
  return it->second;
}

json askState(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  Ask &ask = askOfAsker(ctx, caller, ex.param("askId"));
  settle(ctx, ask);
  if (ask.status != "accepted") return {{"status", ask.status}};
  // A session that has already ended can no longer be joined.
  if (!ctx.signalling.find(ask.sessionId)) return {{"status", "expired"}};
  // Each poll of an accepted ask gets its own single-use ticket; the viewer joins with one.
  return {{"status", "accepted"},
          {"sessionId", ask.sessionId},
          {"ticket", ctx.signalling.issueTicket(ask.sessionId, Side::Viewer, kViewerTicketMs)}};
}

json withdrawAsk(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  Ask &ask = askOfAsker(ctx, caller, ex.param("askId"));
  // An ask that is already answered is left alone: withdrawing does not end an open session, and a
  // repeated withdrawal still succeeds.
  if (ask.status == "pending") close(ctx, ask, "expired");
  return json::object();
}

// Opens the session of an allowed ask; gives the host's ticket.
json allow(ServerContext &ctx, Ask &ask, const std::string &hostUserId, const std::string &hostName,
           const std::string &address) {
  const auto now = ctx.clock.nowMs();
  SignallingHub::NewSession session;
  session.id = crypto::newId();
  session.workspaceId = ask.workspaceId;
  session.kind = "ask";
  session.ownerId = ask.asker;
  session.hostDeviceId = ask.deviceId;
  // Here ?3 is used twice: the asker is both the session's owner and its viewer_user, while
  // peer_name and host_user describe the device's side.
  ctx.db.run(
      "INSERT INTO sessions (id, workspace_id, kind, owner, device_id, code, status, peer_name, host_user, "
      "viewer_user, created) VALUES (?1, ?2, 'ask', ?3, ?4, '', 'created', ?5, ?6, ?3, ?7)",
      session.id, session.workspaceId, ask.asker, ask.deviceId, hostName, hostUserId, now);
  SignallingHub::Participant host;
  host.userId = hostUserId;
  host.name = hostName;
  host.verified = true;
  host.workspaceId = ask.workspaceId;
  host.address = address;
  // The session has to be open before setParticipant, which ignores unknown ids. For the kind
  // "ask", openSession puts this participant on the host side.
  ctx.signalling.openSession(session, host);
  SignallingHub::Participant viewer;
  viewer.userId = ask.asker;
  viewer.name = ask.askerName;
  viewer.verified = true;
  viewer.workspaceId = ask.workspaceId;
  viewer.workspaceName = ask.askerWorkspaceName;
  ctx.signalling.setParticipant(session.id, Side::Viewer, viewer);
  ctx.audit.record(ask.workspaceId, "session.created", ask.asker);
  ask.sessionId = session.id;
  close(ctx, ask, "accepted");
  return {{"allowed", true},
          {"sessionId", session.id},
          {"ticket", ctx.signalling.issueTicket(session.id, Side::Host, kHostTicketMs)},
          {"peer", ask.askerName},
          {"workspace", ask.askerWorkspaceName}};
}

// Gives a reference to an ask that is still pending, or throws. An unknown id gets the same 410 as
// an expired one.
Ask &answerableAsk(ServerContext &ctx, const std::string &askId) {
  auto &asks = asksOf(ctx);
  auto it = asks.find(askId);
  if (it == asks.end()) throw askExpired();
  settle(ctx, it->second);
  // Withdrawn, expired and already answered asks are all past answering.
  if (it->second.status != "pending") throw askExpired();
  return it->second;
}

json answerAsk(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string deviceId = ex.string("deviceId", 64);
  const bool allowIt = ex.boolean("allow");
  auto &asks = asksOf(ctx);
  auto it = asks.find(ex.param("askId"));
  // Only the asked device's own account answers, and only for that device.
  if (it != asks.end() && it->second.deviceId != deviceId) throw notYourDevice();
  auto device = ctx.db.query("SELECT owner FROM devices WHERE id = ?1", deviceId);
  // Managing the device is enough to ask but not to answer: the caller must be its owner. This is
  // checked before answerableAsk, so others do not learn the state of the ask.
  if (!device.step() || device.text(0) != caller.userId) throw notYourDevice();
  Ask &ask = answerableAsk(ctx, ex.param("askId"));
  if (!allowIt) {
    close(ctx, ask, "declined");
    return {{"allowed", false}};
  }
  return allow(ctx, ask, caller.userId, caller.name, ex.remoteAddress());
}

// ---- test hooks: the test plays the asked device ----

json listAsks(ServerContext &ctx, HttpExchange &) {
  json out = json::array();
  for (auto &[id, ask] : asksOf(ctx)) {
    settle(ctx, ask);
    out.push_back({{"askId", id}, {"deviceId", ask.deviceId}, {"status", ask.status}});
  }
  return {{"asks", out}};
}

json answerAskAsDevice(ServerContext &ctx, HttpExchange &ex) {
  const bool allowIt = ex.boolean("allow");
  Ask &ask = answerableAsk(ctx, ex.param("askId"));
  if (!allowIt) {
    close(ctx, ask, "declined");
    return json::object();
  }
  // No caller is read here, so the device's owner becomes the host and supplies the id and name
  // that answerAsk takes from the caller.
  auto owner = ctx.db.query("SELECT u.id, u.name FROM devices d JOIN users u ON u.id = d.owner WHERE d.id = ?1",
                            ask.deviceId);
  if (!owner.step()) throw ApiError::deviceNotFound();
  json reply = allow(ctx, ask, owner.text(0), owner.text(1), ex.remoteAddress());
  return {{"sessionId", reply["sessionId"]}, {"ticket", reply["ticket"]}};
}

}  // namespace

void addShareAskRoutes(Router &router, ServerContext &ctx) {
  // Turns a handler function into a route callback. The callbacks keep a reference to ctx, so it
  // must live as long as the router uses them.
  auto bind = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("POST", "/api/devices/:id/ask", bind(createAsk));
  router.add("GET", "/api/share-asks/:askId", bind(askState));
  router.add("DELETE", "/api/share-asks/:askId", bind(withdrawAsk));
  router.add("POST", "/api/share-asks/:askId/answer", bind(answerAsk));
  if (!ctx.options.testHooks) return;
  router.add("GET", "/test/share-asks", bind(listAsks));
  router.add("POST", "/test/share-asks/:askId/answer", bind(answerAskAsDevice));
}

}  // namespace quvo::server
