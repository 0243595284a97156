// Sharing by code: configuration, ICE servers, starting a session, joining it, the host's
// decision, notes, ending, and the session lists.
#include "server/abuse_guard.hpp"
#include "server/accounts.hpp"
#include "server/agent_records.hpp"
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/ice_servers.hpp"
#include "server/rate_limiter.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/signalling_hub.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace quvo::server {
namespace {

using nlohmann::json;
using Side = SignallingHub::Side;

// Five minutes, the lifetime passed for the ticket startSession() gives the host.
constexpr std::int64_t kHostTicketMs = 5 * 60 * 1000;
// One minute, the lifetime passed for the ticket joinSession() gives a viewer.
constexpr std::int64_t kViewerTicketMs = 60 * 1000;
// Counted per remote address, whichever code is tried.
constexpr int kJoinsPerMinute = 30;

// Exactly `count` ASCII digits; digits of other scripts fail, since their bytes lie outside
// '0'..'9'.
bool allDigits(const std::string &text, size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps a missing value apart from a bad one: missing gives nothing, so the caller can put in its
// default, while "12a" or an empty text throws invalid input.
std::optional<std::int64_t> number(const std::optional<std::string> &text) {
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || ptr != text->data() + text->size()) throw ApiError::invalidInput();
  return value;
}

// Builds the participant from a signed-in caller. The name is passed separately because the host
// appears under the account's name and a viewer under the name sent with the join.
SignallingHub::Participant participantOf(const Caller &caller, const std::string &name, const std::string &address) {
  SignallingHub::Participant who;
  who.userId = caller.userId;
  who.name = name;
  who.verified = caller.verified;
  who.workspaceId = caller.workspaceId;
  who.workspaceName = caller.workspaceName;
  who.emailDomain = accounts::emailDomain(caller.email);
  who.address = address;
  return who;
}

// Filled by position in sessionInWorkspace(), so the fields have to keep the order of the columns
// in its SELECT.
struct SessionRow {
  std::string id;
  std::string workspaceId;
  std::string owner;
  std::string status;
  std::string kind;
  std::optional<std::string> hostUser;
  std::optional<std::string> viewerUser;
};

// The same four statuses that listSessions() selects as "closed"; a new final status has to be
// added in both places.
bool finished(const std::string &status) {
  return status == "ended" || status == "expired" || status == "denied" || status == "interrupted";
}

// The session, if it is in the caller's workspace; any other id is "not found".
SessionRow sessionInWorkspace(ServerContext &ctx, const Caller &caller, const std::string &id) {
  // The workspace is part of the WHERE clause, so an id from another workspace cannot be told from
  // one that does not exist.
  auto row = ctx.db.query(
      "SELECT id, workspace_id, owner, status, kind, host_user, viewer_user FROM sessions "
      "WHERE id = ?1 AND workspace_id = ?2",
      id, caller.workspaceId);
  if (!row.step()) throw ApiError::sessionNotFound();
  return SessionRow{row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.optText(5), row.optText(6)};
}

// Draws nine digits until the hub knows no session of this kind with that code. The database is
// not asked, so the code of an earlier session can come up again.
std::string freshCode(ServerContext &ctx, const std::string &kind) {
  for (;;) {
    std::string code = crypto::randomDigits(9);
    if (!ctx.signalling.findByCode(kind, code)) return code;
  }
}

json config(ServerContext &ctx, HttpExchange &) {
  // No session yet: the credentials name a random caller.
  return {{"iceServers", iceServersFor(ctx.options, ctx.clock.nowMs(), crypto::newId())},
          {"maxFileBytes", ctx.options.maxFileBytes},
          {"features", {{"aiConnect", false}}}};
}

// Needs no sign-in: the ticket leads to the session, and the credentials are made for that
// session's id.
json iceServers(ServerContext &ctx, HttpExchange &ex) {
  const std::string ticket = ex.string("ticket", 128);
  const auto session = ctx.signalling.sessionOfTicket(ticket);
  if (!session) throw ApiError::sessionNotFound();
  return {{"iceServers", iceServersFor(ctx.options, ctx.clock.nowMs(), *session)}};
}

// Opens a session for a device the caller owns. The passcode leaves in this answer only; the hub
// gets its hash and the sessions row holds neither. The host receives the code, the passcode and a
// ticket for its side.
json startSession(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string deviceId = ex.string("deviceId", 64);
  auto device = ctx.db.query("SELECT owner FROM devices WHERE id = ?1 AND workspace_id = ?2", deviceId,
                             caller.workspaceId);
  if (!device.step()) throw ApiError::deviceNotFound();
  if (device.text(0) != caller.userId) {
    throw ApiError(403, "Start sharing from your own enrolled device.", "forbidden");
  }
  // One live session per device. A host that is online or just away keeps its session, and the new
  // request gets a 409. Otherwise the old session is ended as "interrupted" and the new one goes
  // ahead.
  if (auto existing = ctx.signalling.liveSessionOfDevice(deviceId)) {
    auto view = ctx.signalling.find(*existing);
    // A session whose host never came (or left for good) would block the device forever.
    if (view && (view->hostOnline || view->hostAway)) {
      throw ApiError(409, "This device already has an active session.", "session_active");
    }
    ctx.signalling.endSession(*existing, "interrupted");
  }

  const auto now = ctx.clock.nowMs();
  SignallingHub::NewSession session;
  session.id = crypto::newId();
  session.workspaceId = caller.workspaceId;
  session.kind = "code";
  session.code = freshCode(ctx, "code");
  session.ownerId = caller.userId;
  session.hostDeviceId = deviceId;
  const std::string passcode = crypto::randomDigits(6);
  // The session id goes into the hash, so equal passcodes in two sessions hash differently.
  // joinSession() has to build the very same "id:passcode" text.
  session.passcodeHash = crypto::sha256Hex(session.id + ":" + passcode);
  // Inserted before the hub opens the session, so a failing insert leaves no session in the hub
  // without a row. ?3 fills both owner and host_user, since the caller is both.
  ctx.db.run(
      "INSERT INTO sessions (id, workspace_id, kind, owner, device_id, code, status, host_user, created) "
      "VALUES (?1, ?2, 'code', ?3, ?4, ?5, 'waiting', ?3, ?6)",
      session.id, session.workspaceId, caller.userId, deviceId, session.code, now);
  ctx.signalling.openSession(session, participantOf(caller, caller.name, ex.remoteAddress()));
  ctx.audit.record(caller.workspaceId, "session.created", caller.userId);
  const std::string ticket = ctx.signalling.issueTicket(session.id, Side::Host, kHostTicketMs);
  return {{"session", {{"id", session.id}, {"code", session.code}}}, {"passcode", passcode}, {"ticket", ticket}};
}

// Lets a viewer into a session by code and passcode, as an agent, a signed-in person or a guest.
// The checks go from the cheapest to those that reveal something about the session, and the viewer
// is entered in the hub only after all of them have passed.
json joinSession(ServerContext &ctx, HttpExchange &ex) {
  const auto now = ctx.clock.nowMs();
  // Counted before the fields are read, so malformed attempts use up the allowance too. A value
  // from hit() is the number of seconds to wait.
  if (auto wait = ctx.limiter.hit("join:" + ex.remoteAddress(), kJoinsPerMinute, 60'000, now)) {
    throw ApiError(429, "Rate limit exceeded. Try again in " + std::to_string(*wait) + " seconds.", "rate_limited");
  }
  std::string code = ex.string("code", 32);
  // Codes may be typed in groups: "123 456 789" becomes "123456789". Only spaces are removed, so
  // dashes still fail the digit check.
  code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
  const std::string passcode = ex.string("passcode", 16);
  const std::string name = ex.string("name", 100);
  if (!allDigits(code, 9) || !allDigits(passcode, 6)) throw ApiError::invalidInput();
  // An agent token joins as the agent it names; any other bearer is a signed-in person.
  const auto agent = agent_records::fromRequest(ctx, ex);
  if (agent && !agent_records::hasScope(*agent, agent_records::kSessionsScope)) {
    throw ApiError(403, "This access token cannot do that.", "token_scope");
  }
  const std::string requestedMode = ex.optString("requestedMode", 20).value_or("supervised");
  // Stays empty for an agent, and also for a guest, as signing in is optional here. The code below
  // tells the three cases apart by `agent` and `caller`.
  const auto caller = agent ? std::nullopt : Caller::optional(ctx, ex);

  // Used both for an unknown code and for a wrong passcode, so the answer does not say which of
  // the two was wrong.
  const ApiError unavailable(404, "This invitation is unavailable or expired. Ask the host for a new code.",
                             "invitation_unavailable");
  auto view = ctx.signalling.findByCode("code", code);
  if (!view) {
    // A code whose session ended within the last 24 hours (86,400,000 ms) gets the clearer "has
    // ended" answer; after that it counts as unknown.
    auto ended = ctx.db.query(
        "SELECT 1 FROM sessions WHERE kind = 'code' AND code = ?1 AND ended > ?2 ORDER BY created DESC LIMIT 1", code,
        now - 24LL * 3600 * 1000);
    if (ended.step()) throw ApiError(410, "The session has ended.", "session_ended");
    throw unavailable;
  }
  // Asked before the passcode is compared: during a lock even the right passcode is refused, and
  // the attempt is not counted as another failure.
  if (auto wait = abuse::passcodeLockedFor(ctx, view->id, ex.remoteAddress())) {
    throw ApiError(429, "Rate limit exceeded. Try again in " + std::to_string(*wait) + " seconds.", "rate_limited");
  }
  // Compared in constant time, so that the time taken does not show how much of the hash matched.
  if (!crypto::constantTimeEqual(crypto::sha256Hex(view->id + ":" + passcode), view->passcodeHash)) {
    abuse::passcodeFailed(ctx, view->id, ex.remoteAddress());
    throw unavailable;
  }
  // Blocks apply to people: an agent is checked as the person it acts for, a signed-in caller as
  // themselves, and a guest by address alone.
  const auto actor = agent ? std::optional(agent->onBehalfOfId) : caller ? std::optional(caller->userId) : std::nullopt;
  // Comes after the passcode check, so only someone who knows the passcode learns of a block. The
  // audit entry has an empty user id for an agent or a guest.
  if (abuse::isBlocked(ctx, view->workspaceId, actor, ex.remoteAddress())) {
    ctx.audit.record(view->workspaceId, "session.join_refused", caller ? caller->userId : "");
    throw ApiError(403, "This request was blocked.", "blocked");
  }
  // Only a host whose client speaks the agent protocol (an X11 desktop with remote input) takes
  // an agent.
  if (!view->hostOnline || (agent && !view->hostAgent)) {
    throw ApiError(409, "The host is not connected. Ask them to keep Quvo open.", "host_offline");
  }
  // One viewer at a time: without this check setParticipant() below would run for a session that
  // is already taken.
  if (view->viewerBusy) {
    throw ApiError(409, "A connection is still being set up on this device. Try again shortly.", "session_busy");
  }

  // Only a signed-in caller brings a user id, workspace and verified state. Guests and agents keep
  // the defaults for these, and an agent appears under its own name, not the one sent in the
  // request.
  SignallingHub::Participant who;
  if (caller) {
    who = participantOf(*caller, name, ex.remoteAddress());
  } else {
    who.name = agent ? agent->name : name;
    who.address = ex.remoteAddress();
  }
  ctx.signalling.setParticipant(view->id, Side::Viewer, who);
  if (agent) {
    // Anything but "full" is passed on as "supervised", so a misspelt mode gives the lesser one
    // instead of an error.
    ctx.signalling.setAgent(view->id, SignallingHub::AgentSide{agent->id, agent->onBehalfOfId,
                                                               agent->name, agent->onBehalfOfName,
                                                               requestedMode == "full" ? "full" : "supervised"});
  }
  ctx.db.run("UPDATE sessions SET viewer_address = ?1 WHERE id = ?2", who.address, view->id);
  const std::string ticket = ctx.signalling.issueTicket(view->id, Side::Viewer, kViewerTicketMs);
  return {{"sessionId", view->id}, {"ticket", ticket}};
}

// Two ways to end a session: with a resume or ticket credential, which needs no sign-in, or as a
// signed-in participant or workspace manager. A credential that fails is not followed by the
// sign-in check, and if both are sent `resume` is the one used.
json endSession(ServerContext &ctx, HttpExchange &ex) {
  const std::string id = ex.param("id");
  const auto resume = ex.optString("resume", 128, false);
  const auto ticket = ex.optString("ticket", 128, false);
  if (resume || ticket) {
    auto side = ctx.signalling.sideOfCredential(id, resume ? *resume : *ticket);
    if (!side) throw ApiError::sessionNotFound();
    // The credential tells which side is ending the session, so the side is passed on; the
    // signed-in way below passes none.
    ctx.signalling.endSession(id, "ended", *side);
    return json::object();
  }
  const Caller caller = Caller::require(ctx, ex);
  const SessionRow row = sessionInWorkspace(ctx, caller, id);
  // An absent host or viewer compares unequal to any user id, so an empty seat matches nobody.
  const bool participant = row.owner == caller.userId || row.hostUser == caller.userId ||
                           row.viewerUser == caller.userId;
  // Answers "not found" instead of "forbidden", so that a colleague without a part in the session
  // does not learn that it exists.
  if (!participant && !caller.manages()) throw ApiError::sessionNotFound();
  ctx.signalling.endSession(id, "ended");
  return json::object();
}

// The host's own live session: only the person sharing the screen decides for it.
SessionRow hostsLiveSession(ServerContext &ctx, const Caller &caller, const std::string &id) {
  // Shared by decide() and agentMode(). Unlike ending or noting a session, being a workspace
  // manager does not help here.
  const SessionRow row = sessionInWorkspace(ctx, caller, id);
  if (row.kind != "code" || row.hostUser != caller.userId) {
    throw ApiError(403, "You do not manage this session.", "forbidden");
  }
  // The row and the hub both have to agree that the session is live: a row may still say "waiting"
  // when the hub no longer has the session.
  if (finished(row.status) || !ctx.signalling.find(row.id)) {
    throw ApiError(409, "This session has ended.", "session_ended");
  }
  return row;
}

// Passes the host's yes or no for the waiting request to the hub, which reports when there is
// none.
json decide(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const SessionRow row = hostsLiveSession(ctx, caller, ex.param("id"));
  const bool approve = ex.boolean("approve");
  // An agent's mode: full control for the minutes the host user chose, else supervised.
  int fullMinutes = 0;
  // Minutes are read only for "full" and have to be 1 to 60; in every other case 0 stands for
  // supervised. Unlike joinSession(), an unknown mode is an error here.
  if (const auto mode = ex.optString("agentMode", 20)) {
    if (*mode != "full" && *mode != "supervised") throw ApiError::invalidInput();
    if (*mode == "full") fullMinutes = static_cast<int>(ex.integer("fullMinutes", 1, 60));
  }
  // A refusal always passes 0: approve = false with "full" and 30 minutes still calls decide(id,
  // false, 0).
  if (ctx.signalling.decide(row.id, approve, approve ? fullMinutes : 0) ==
      SignallingHub::DecisionOutcome::NoRequest) {
    throw ApiError(409, "No request is waiting for a decision.", "no_request");
  }
  return json::object();
}

json agentMode(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  // "full" is refused below, because full control is granted with a time limit, through decide().
  const SessionRow row = hostsLiveSession(ctx, caller, ex.param("id"));
  // Only the way back to supervised is the host's to ask for here.
  if (ex.string("mode", 20) != "supervised") throw ApiError::invalidInput();
  if (ctx.signalling.setAgentSupervised(row.id) == SignallingHub::AgentModeOutcome::NoAgent) {
    throw ApiError(409, "No AI agent takes part in this session.", "no_agent");
  }
  return json::object();
}

// Replaces the whole note. It goes through sessionInWorkspace() and not hostsLiveSession(), so
// finished sessions can be noted too. Having been the viewer is not enough; only the owner or a
// manager may write.
json updateNote(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const SessionRow row = sessionInWorkspace(ctx, caller, ex.param("id"));
  if (row.owner != caller.userId && !caller.manages()) {
    throw ApiError(403, "You do not manage this session.", "forbidden");
  }
  const std::string note = ex.string("note", 4000, 0, false);
  ctx.db.run("UPDATE sessions SET note = ?1 WHERE id = ?2", note, row.id);
  ctx.audit.record(caller.workspaceId, "session.note_updated", caller.userId);
  return json::object();
}

// Returns one page of sessions, newest first. Managers see the whole workspace, others the
// sessions they owned, hosted or viewed; "assisted=me" narrows either view to those the caller
// joined as viewer.
json listSessions(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const bool assisted = ex.query("assisted") == std::optional<std::string>("me");
  // A missing limit gives 200, 0 becomes 1 and 500 becomes 200.
  const auto limit = std::clamp<std::int64_t>(number(ex.query("limit")).value_or(200), 1, 200);
  // The range includes `from` and excludes `until`, so adjoining ranges do not show a session
  // twice. The extreme defaults stand for "no bound".
  const auto from = number(ex.query("from")).value_or(INT64_MIN);
  const auto until = number(ex.query("until")).value_or(INT64_MAX);
  // Lowercased because the query compares it with lower(peer_name) and lower(note). GLib allocates
  // the result, so it is copied and freed.
  char *down = g_utf8_strdown(ex.query("search").value_or("").c_str(), -1);
  const std::string search = down;
  g_free(down);
  const std::string status = ex.query("status").value_or("");
  // A misspelt status is refused; in the query it would match neither branch and look like an
  // empty list.
  if (!status.empty() && status != "active" && status != "closed") throw ApiError::invalidInput();

  // Cursor "created:id" of the last row shown.
  std::int64_t cursorCreated = INT64_MAX;
  std::string cursorId;
  if (auto cursor = ex.query("cursor")) {
    const auto colon = cursor->find(':');
    if (colon == std::string::npos) throw ApiError::invalidInput();
    cursorCreated = number(cursor->substr(0, colon)).value_or(INT64_MAX);
    cursorId = cursor->substr(colon + 1);
  }

  // One statement serves every filter mix: a parameter of 0 or '' switches its condition off. Rows
  // sort by created and then id, and the cursor condition follows the same pair. After the cursor
  // "1700:abc" come rows older than 1700, and those at 1700 whose id sorts before "abc", so rows
  // sharing a time are neither lost nor repeated. The limit is one row more than the page, to find
  // out whether another page exists.
  auto rows = ctx.db.query(
      "SELECT id, status, peer_name, code, note, created, owner, workspace_id FROM sessions "
      "WHERE workspace_id = ?1 "
      "AND (?2 = 1 OR owner = ?3 OR host_user = ?3 OR viewer_user = ?3) "
      "AND (?4 = 0 OR viewer_user = ?3) "
      "AND created >= ?5 AND created < ?6 "
      "AND (?7 = '' OR instr(lower(peer_name), ?7) > 0 OR instr(code, ?7) > 0 OR instr(lower(note), ?7) > 0) "
      "AND (?8 = '' OR (?8 = 'active' AND status IN ('waiting','created','pending','approved','connected')) "
      "     OR (?8 = 'closed' AND status IN ('ended','expired','denied','interrupted'))) "
      "AND (created < ?9 OR (created = ?9 AND id < ?10)) "
      "ORDER BY created DESC, id DESC LIMIT ?11",
      caller.workspaceId, caller.manages(), caller.userId, assisted, from, until, search, status, cursorCreated,
      cursorId.empty() ? std::string("\xff") : cursorId, limit + 1);
  json sessions = json::array();
  bool more = false;
  std::string next;
  while (rows.step()) {
    // The extra row is not returned. With limit 2 and rows A, B and C, C sets `more` while `next`
    // still names B, so the next page starts with C.
    if (static_cast<std::int64_t>(sessions.size()) == limit) {
      more = true;
      break;
    }
    next = std::to_string(rows.integer(5)) + ":" + rows.text(0);
    sessions.push_back({{"id", rows.text(0)},
                        {"status", rows.text(1)},
                        {"peer_name", rows.text(2)},
                        {"code", rows.text(3)},
                        {"note", rows.text(4)},
                        {"created", rows.integer(5)},
                        {"owner", rows.text(6)},
                        {"org", rows.text(7)}});
  }
  json out = {{"sessions", sessions}};
  // Left out on the last page, which is how the client knows to stop.
  if (more) out["nextCursor"] = next;
  return out;
}

}  // namespace

// Binds the handlers above to the context and adds them to the router. The context is held by
// reference, so it has to outlive the router.
void addSessionRoutes(Router &router, ServerContext &ctx) {
  // Turns a plain function taking the context and the exchange into the one-argument handler the
  // router stores. The function pointer is copied into it, so the stored handler does not depend
  // on this local lambda.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("GET", "/api/config", bindCtx(config));
  router.add("POST", "/api/ice", bindCtx(iceServers));
  router.add("POST", "/api/sessions", bindCtx(startSession));
  router.add("GET", "/api/sessions", bindCtx(listSessions));
  router.add("POST", "/api/sessions/join", bindCtx(joinSession));
  router.add("POST", "/api/sessions/:id/end", bindCtx(endSession));
  router.add("POST", "/api/sessions/:id/decision", bindCtx(decide));
  router.add("POST", "/api/sessions/:id/agent-mode", bindCtx(agentMode));
  // Added only when the server was started with --test-hooks; otherwise the router has no such
  // route.
  if (ctx.options.testHooks) agent_records::addTestHook(router, ctx);
  router.add("PATCH", "/api/sessions/:id/note", bindCtx(updateNote));
}

}  // namespace quvo::server
