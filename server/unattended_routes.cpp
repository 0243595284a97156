// Anytime (unattended) access, the connecting side: the hosts a user may reach, the user's
// grants, and the requests (connect, preview, restart) that the host's service answers. The
// host service itself runs on other platforms; here the test hooks play it: they seed hosts
// and grants and set a request's status, and an accepted connect or preview opens a session
// that is approved from the start. Everything lives in memory.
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
#include "server/signalling_hub.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quvo::server {
namespace {

using nlohmann::json;
using Side = SignallingHub::Side;

// Five minutes, 300,000 ms. The host's ticket is issued once, when setRequestStatus opens the
// session, so it must outlast the host's start-up. A viewer ticket can live only 60,000 ms because
// requestState issues another on each poll.
constexpr std::int64_t kHostTicketMs = 5 * 60 * 1000;
constexpr std::int64_t kViewerTicketMs = 60 * 1000;

struct Host {
  std::string device;
  std::string workspaceId;
  std::string name;
  std::optional<std::string> platform;
  std::string owner;
  bool online = false;
  bool preview = false;
  std::int64_t lastSeen = 0;
};

// Names a user and a device but no workspace. The workspace is checked through hostIn, so a grant
// counts only together with a host found in the caller's workspace.
struct Grant {
  std::string device;
  std::string userId;
  std::int64_t expires = 0;
  int reboot = 0;
};

// A request starts as "pending"; after that setRequestStatus stores the status the host reports,
// and withdrawRequest may set "revoked".
struct Request {
  std::string id;
  std::string workspaceId;
  std::string device;
  std::string userId;
  std::string kind;  // "connect", "preview", "reboot"
  // Filled for a connect only; it stays empty for a preview or a reboot.
  std::string attemptId;
  std::string status = "pending";
  // Empty until an accepted connect or preview opens its session; a value here also stops a second
  // session from being opened.
  std::string sessionId;
  bool control = false;
  int previewSeconds = 20;
};

struct Store {
  std::vector<Host> hosts;
  std::vector<Grant> grants;
  std::unordered_map<std::string, Request> requests;
};

// One Store for each context, keyed by its address and created on first use, so two servers in one
// process share nothing. References stay valid when another context is added, since map nodes do
// not move.
Store &storeOf(ServerContext &ctx) {
  static std::map<const ServerContext *, Store> all;
  return all[&ctx];
}

// One answer for an id that does not exist and for one that belongs to another user, so the reply
// does not reveal which it was.
ApiError unavailable() { return ApiError(404, "This request is unavailable. Start again.", "not_found"); }

// The pointer leads into the hosts vector: use it before anything seeds another host, which may
// move or erase the elements.
const Host *hostIn(Store &store, const std::string &device, const std::string &workspaceId) {
  for (const auto &host : store.hosts) {
    if (host.device == device && host.workspaceId == workspaceId) return &host;
  }
  return nullptr;
}

// Looks past expired grants, so a renewed grant later in the list is still found. The end is
// exclusive: with expires = 1000 the grant is live at 999 and gone at 1000.
const Grant *liveGrant(ServerContext &ctx, Store &store, const std::string &device, const std::string &userId) {
  const auto now = ctx.clock.nowMs();
  for (const auto &grant : store.grants) {
    if (grant.device == device && grant.userId == userId && now < grant.expires) return &grant;
  }
  return nullptr;
}

json listAccess(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  Store &store = storeOf(ctx);
  json hosts = json::array();
  json grants = json::array();
  for (const auto &host : store.hosts) {
    if (host.workspaceId != caller.workspaceId) continue;
    json row = {{"device", host.device}, {"name", host.name},       {"owner", host.owner},
                {"online", host.online}, {"last_seen", host.lastSeen}, {"preview", host.preview}};
    // The key is left out, not sent as null, when the platform is unknown.
    if (host.platform) row["platform"] = *host.platform;
    hosts.push_back(std::move(row));
    // A user sees only their own grants.
    for (const auto &grant : store.grants) {
      // Expiry is not tested here: a lapsed grant is listed with its expires value, and
      // createRequest is where liveGrant turns it down.
      if (grant.device == host.device && grant.userId == caller.userId) {
        grants.push_back(
            {{"device", grant.device}, {"user_id", grant.userId}, {"expires", grant.expires}, {"reboot", grant.reboot}});
      }
    }
  }
  return {{"hosts", hosts}, {"grants", grants}};
}

json createRequest(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  Store &store = storeOf(ctx);
  const std::string device = ex.param("deviceId");
  const std::string kind = ex.string("kind", 16);
  if (kind != "connect" && kind != "preview" && kind != "reboot") throw ApiError::invalidInput();
  const Host *host = hostIn(store, device, caller.workspaceId);
  // The host is looked up first, so a grant for a device in another workspace is worth nothing
  // here. An unknown device, a foreign one and a missing or expired grant all end in the same 403.
  const Grant *grant = host ? liveGrant(ctx, store, device, caller.userId) : nullptr;
  const ApiError notYours(403, "This device does not belong to your account.", "forbidden");
  if (!grant) throw notYours;
  if (kind == "reboot" && grant->reboot != 1) throw notYours;
  // host is not null at this point, because grant can be set only when a host was found.
  if (kind == "preview" && !host->preview) throw notYours;
  std::string attemptId;
  if (kind == "connect") {
    attemptId = ex.string("attemptId", 64);
    // A connect sent again after a lost answer is the same request.
    for (const auto &[id, request] : store.requests) {
      // The match needs both user and attempt id, so two users may send the same attempt id and
      // still get separate requests.
      if (request.userId == caller.userId && request.attemptId == attemptId) return {{"requestId", id}};
    }
  }
  Request request;
  request.id = crypto::newId();
  request.workspaceId = caller.workspaceId;
  request.device = device;
  request.userId = caller.userId;
  request.kind = kind;
  request.attemptId = attemptId;
  // Copied before the move below, because the id is still needed for the answer.
  const std::string id = request.id;
  store.requests.emplace(id, std::move(request));
  return {{"requestId", id}};
}

// Tries the text as a request id first and, if byAttempt is set, as an attempt id. Both paths
// check the user, so a request of someone else looks the same as none. The pointer survives later
// inserts, since an unordered_map does not move its elements.
Request *requestOf(Store &store, const Caller &caller, const std::string &idOrAttempt, bool byAttempt) {
  auto it = store.requests.find(idOrAttempt);
  if (it != store.requests.end() && it->second.userId == caller.userId) return &it->second;
  if (!byAttempt) return nullptr;
  for (auto &[id, request] : store.requests) {
    // The empty test keeps previews and reboots, which carry no attempt id, from matching an empty
    // key.
    if (request.userId == caller.userId && !request.attemptId.empty() && request.attemptId == idOrAttempt) {
      return &request;
    }
  }
  return nullptr;
}

json requestState(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  Request *request = requestOf(storeOf(ctx), caller, ex.param("id"), false);
  if (!request) throw unavailable();
  // An accepted reboot has no session to join, so it gets the bare status like a request that is
  // still waiting.
  if (request->status != "accepted" || request->kind == "reboot") return {{"status", request->status}};
  // The stored status stays "accepted" after the hub has dropped the session; the viewer is told
  // "expired" instead of getting a ticket for nothing.
  if (!ctx.signalling.find(request->sessionId)) return {{"status", "expired"}};
  // Every poll of an accepted request, "?retrySetup=true" included, gets a fresh viewer ticket
  // for the same session; an unused one lapses by itself.
  return {{"status", "accepted"},
          {"sessionId", request->sessionId},
          {"ticket", ctx.signalling.issueTicket(request->sessionId, Side::Viewer, kViewerTicketMs)},
          {"preview", request->kind == "preview"},
          {"control", request->control},
          {"previewSeconds", request->previewSeconds}};
}

// Also takes an attempt id, so a client that lost the answer to its connect, and with it the
// request id, can still withdraw. An unknown request gets the same empty answer, which makes
// repeating the call harmless.
json withdrawRequest(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  Request *request = requestOf(storeOf(ctx), caller, ex.param("id"), true);
  // A restart, once asked for, is the host's to carry out.
  if (!request || request->kind == "reboot") return json::object();
  // Must come before the status is overwritten below. Only a preview's session is ended; an
  // accepted connect keeps both its session and its status.
  if (request->status == "accepted" && !request->sessionId.empty()) {
    if (request->kind == "preview") ctx.signalling.endSession(request->sessionId, "ended");
  }
  // For example, a pending connect becomes "revoked", an accepted connect is left alone, and a
  // preview becomes "revoked" whatever its status was.
  if (request->status == "pending" || request->status == "joining" || request->kind == "preview") {
    request->status = "revoked";
  }
  return json::object();
}

// ---- test hooks: the test plays the host service ----

json seedHost(ServerContext &ctx, HttpExchange &ex) {
  Store &store = storeOf(ctx);
  Host host;
  host.workspaceId = ex.string("workspaceId", 64);
  host.device = ex.string("device", 64);
  host.name = ex.string("name", 100);
  host.platform = ex.optString("platform", 16);
  host.owner = ex.string("owner", 64);
  host.online = ex.optBoolean("online").value_or(true);
  host.preview = ex.optBoolean("preview").value_or(false);
  host.lastSeen = ctx.clock.nowMs();
  // Compares the device alone, so seeding a known device under another workspace moves it there,
  // and a device has one entry at most.
  std::erase_if(store.hosts, [&](const Host &h) { return h.device == host.device; });
  store.hosts.push_back(std::move(host));
  return json::object();
}

json seedGrant(ServerContext &ctx, HttpExchange &ex) {
  Grant grant;
  grant.device = ex.string("device", 64);
  grant.userId = ex.string("user_id", 64);
  // A point in time in milliseconds on the server's clock, not a duration: liveGrant compares it
  // with nowMs().
  grant.expires = ex.integer("expires", 0, INT64_MAX);
  grant.reboot = ex.has("reboot") ? static_cast<int>(ex.integer("reboot", 0, 1)) : 0;
  storeOf(ctx).grants.push_back(std::move(grant));
  return json::object();
}

// Covers the requests of all users, which is how a test learns the ids to pass to
// setRequestStatus. The order is that of the hash map, so pick entries by their fields, not by
// position.
json listRequests(ServerContext &ctx, HttpExchange &) {
  json out = json::array();
  for (const auto &[id, request] : storeOf(ctx).requests) {
    out.push_back({{"requestId", id},
                   {"device", request.device},
                   {"kind", request.kind},
                   {"attemptId", request.attemptId},
                   {"status", request.status}});
  }
  return {{"requests", out}};
}

json setRequestStatus(ServerContext &ctx, HttpExchange &ex) {
  Store &store = storeOf(ctx);
  auto it = store.requests.find(ex.param("id"));
  if (it == store.requests.end()) throw unavailable();
  Request &request = it->second;
  const std::string status = ex.string("status", 16);
  // Stored before the session is built, because session.control below is derived from it.
  if (ex.has("control")) request.control = ex.boolean("control");
  if (ex.has("previewSeconds")) request.previewSeconds = static_cast<int>(ex.integer("previewSeconds", 1, 3600));
  // Only the first "accepted" opens a session. Sending it again finds sessionId filled, so it just
  // stores the status and returns an empty object; a reboot opens none at all.
  const bool opens = status == "accepted" && request.kind != "reboot" && request.sessionId.empty();
  request.status = status;
  if (!opens) return json::object();

  // Null if the device has since been seeded into another workspace; the host's name is then left
  // empty and the session opens all the same.
  const Host *host = hostIn(store, request.device, request.workspaceId);
  auto user = ctx.db.query("SELECT name FROM users WHERE id = ?1", request.userId);
  const std::string viewerName = user.step() ? user.text(0) : std::string();
  SignallingHub::NewSession session;
  session.id = crypto::newId();
  session.workspaceId = request.workspaceId;
  session.kind = "anytime";
  session.ownerId = request.userId;
  session.hostDeviceId = request.device;
  // A preview is view-only, even if the request has control set.
  session.control = request.control && request.kind == "connect";
  // ?3 is used twice: the requesting user is both the owner and the viewer of the session.
  ctx.db.run(
      "INSERT INTO sessions (id, workspace_id, kind, owner, device_id, code, status, peer_name, viewer_user, created) "
      "VALUES (?1, ?2, 'anytime', ?3, ?4, '', 'created', ?5, ?3, ?6)",
      session.id, session.workspaceId, request.userId, request.device, host ? host->name : std::string(),
      ctx.clock.nowMs());
  SignallingHub::Participant hostSide;
  hostSide.name = host ? host->name : std::string();
  hostSide.workspaceId = request.workspaceId;
  // The session is opened before the viewer is added and the ticket issued, as both calls refer to
  // it by id.
  ctx.signalling.openSession(session, hostSide);
  SignallingHub::Participant viewer;
  viewer.userId = request.userId;
  viewer.name = viewerName;
  // The request was made by a signed-in caller, so the viewer's identity is already established.
  viewer.verified = true;
  viewer.workspaceId = request.workspaceId;
  ctx.signalling.setParticipant(session.id, Side::Viewer, viewer);
  ctx.audit.record(request.workspaceId, "session.created", request.userId);
  request.sessionId = session.id;
  // Only the host's ticket is returned here; the viewer picks up its own by polling requestState.
  return {{"sessionId", session.id}, {"ticket", ctx.signalling.issueTicket(session.id, Side::Host, kHostTicketMs)}};
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the router. The test paths are
// registered only when the testHooks option is on.
void addUnattendedRoutes(Router &router, ServerContext &ctx) {
  auto bind = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("GET", "/api/unattended", bind(listAccess));
  router.add("POST", "/api/unattended/:deviceId/requests", bind(createRequest));
  router.add("GET", "/api/unattended/requests/:id", bind(requestState));
  router.add("DELETE", "/api/unattended/requests/:id", bind(withdrawRequest));
  if (!ctx.options.testHooks) return;
  router.add("POST", "/test/unattended/hosts", bind(seedHost));
  router.add("POST", "/test/unattended/grants", bind(seedGrant));
  router.add("GET", "/test/unattended/requests", bind(listRequests));
  router.add("POST", "/test/unattended/requests/:id", bind(setRequestStatus));
}

}  // namespace quvo::server
