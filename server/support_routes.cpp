// Support codes (a technician asks a customer to share), abuse reports, blocks and risk signals.
#include "server/abuse_guard.hpp"
#include "server/accounts.hpp"
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/rate_limiter.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/signalling_hub.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace quvo::server {
namespace {

using nlohmann::json;
using Side = SignallingHub::Side;

// Lifetime of a customer's ticket, and also the margin added to the technician's ticket beyond the
// expiry of the code.
constexpr std::int64_t kCustomerTicketMs = 60 * 1000;
constexpr int kClaimsPerMinute = 30;

// Compares with '0' to '9' directly, so the result doesn't depend on the locale and a negative
// char is harmless.
bool allDigits(const std::string &text, size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The people stored with a session. In a support session the owner is the technician, who is also
// the viewer, and hostUser stays empty when the customer has no account.
struct SessionParties {
  std::string id;
  std::string workspaceId;
  std::string kind;
  std::string owner;
  std::optional<std::string> hostUser;
  std::optional<std::string> viewerUser;
  std::optional<std::string> viewerAddress;
};

std::optional<SessionParties> sessionById(ServerContext &ctx, const std::string &id) {
  auto row = ctx.db.query(
      "SELECT id, workspace_id, kind, owner, host_user, viewer_user, viewer_address FROM sessions WHERE id = ?1", id);
  if (!row.step()) return std::nullopt;
  return SessionParties{row.text(0), row.text(1), row.text(2), row.text(3), row.optText(4), row.optText(5),
                        row.optText(6)};
}

// Takes the newest row because a code can occur more than once in the table: startSupport() checks
// a new code against the signalling hub, not against old rows.
std::optional<SessionParties> sessionByCode(ServerContext &ctx, const std::string &code) {
  auto row = ctx.db.query("SELECT id FROM sessions WHERE code = ?1 ORDER BY created DESC LIMIT 1", code);
  if (!row.step()) return std::nullopt;
  return sessionById(ctx, row.text(0));
}

// Opens a support session with the technician as viewer and returns the code to read out to the
// customer, plus the technician's own ticket. The session goes both into the database, for later
// reports and blocks, and into the signalling hub, which handles it while it is live.
json startSupport(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string deviceId = ex.string("deviceId", 64);
  auto device = ctx.db.query("SELECT owner FROM devices WHERE id = ?1 AND workspace_id = ?2", deviceId,
                             caller.workspaceId);
  // A device of another workspace yields no row and gets the same refusal as a device owned by a
  // colleague.
  if (!device.step() || device.text(0) != caller.userId) {
    throw ApiError(403, "Start support from your own enrolled device.", "forbidden");
  }
  if (auto existing = ctx.signalling.liveSupportOfUser(caller.userId)) {
    auto view = ctx.signalling.find(*existing);
    // The technician is the viewer, so a viewer who is online or away means the earlier session is
    // still in use. If neither holds, it is ended here and the new one takes its place.
    if (view && (view->viewerOnline || view->viewerAway)) {
      throw ApiError(409, "End an existing session before starting another.", "session_active");
    }
    ctx.signalling.endSession(*existing, "interrupted");
  }
  const auto now = ctx.clock.nowMs();
  SignallingHub::NewSession session;
  session.id = crypto::newId();
  session.workspaceId = caller.workspaceId;
  session.kind = "support";
  // Draws again until the hub knows no support session with this code, because claimSupport()
  // finds the session by the code alone.
  for (;;) {
    session.code = crypto::randomDigits(9);
    if (!ctx.signalling.findByCode("support", session.code)) break;
  }
  session.ownerId = caller.userId;
  // The host will be the customer, whose device is unknown at this point. The technician's device
  // is recorded only in the table row.
  session.hostDeviceId = std::nullopt;
  // Widened before the multiplication so that a long lifetime can't overflow a 32-bit int.
  session.expiresMs = now + static_cast<std::int64_t>(ctx.options.supportCodeTtlSeconds) * 1000;
  // ?3 is used twice: the caller is stored as the owner and as viewer_user, which is how report()
  // and block() later find the technician.
  ctx.db.run(
      "INSERT INTO sessions (id, workspace_id, kind, owner, device_id, code, status, viewer_user, created) "
      "VALUES (?1, ?2, 'support', ?3, ?4, ?5, 'waiting', ?3, ?6)",
      session.id, session.workspaceId, caller.userId, deviceId, session.code, now);
  // What the customer will learn about the technician comes from the account, not from the request
  // body.
  SignallingHub::Participant technician;
  technician.userId = caller.userId;
  technician.name = caller.name;
  technician.verified = caller.verified;
  technician.workspaceId = caller.workspaceId;
  technician.workspaceName = caller.workspaceName;
  technician.emailDomain = accounts::emailDomain(caller.email);
  technician.address = ex.remoteAddress();
  ctx.signalling.openSession(session, technician);
  ctx.audit.record(caller.workspaceId, "session.support_created", caller.userId);
  // Outlives the code by a minute: with a code lifetime of 600 s the ticket lasts 660,000 ms, so a
  // customer who claims at the last moment still meets a technician whose ticket is valid.
  const std::string ticket =
      ctx.signalling.issueTicket(session.id, Side::Viewer, session.expiresMs - now + kCustomerTicketMs);
  return {{"session", {{"id", session.id}, {"code", session.code}, {"expires", session.expiresMs}}},
          {"ticket", ticket}};
}

// Turns a code into a host ticket for the customer, who may or may not be signed in. The checks
// run from cheap to specific, and nothing is changed until all of them have passed.
json claimSupport(ServerContext &ctx, HttpExchange &ex) {
  const auto now = ctx.clock.nowMs();
  // Counted before the code is looked at, so wrong guesses use up the address's allowance as well.
  if (auto wait = ctx.limiter.hit("claim:" + ex.remoteAddress(), kClaimsPerMinute, 60'000, now)) {
    throw ApiError(429, "Rate limit exceeded. Try again in " + std::to_string(*wait) + " seconds.", "rate_limited");
  }
  const std::string code = ex.string("code", 32);
  const std::string name = ex.string("name", 100);
  const auto caller = Caller::optional(ctx, ex);
  // Malformed, unknown and already claimed codes get the same answer, so a guess doesn't reveal
  // that a code exists.
  const ApiError invalid(404, "This code is not valid or has expired. Ask your technician for a new one.",
                         "support_code_invalid");
  if (!allDigits(code, 9)) throw invalid;
  auto view = ctx.signalling.findByCode("support", code);
  if (!view || view->claimed) throw invalid;
  // Needs the workspace of the session, so it follows the lookup. It comes before markClaimed(),
  // so a blocked caller doesn't use up the code for the real customer.
  if (abuse::isBlocked(ctx, view->workspaceId, caller ? std::optional(caller->userId) : std::nullopt,
                       ex.remoteAddress())) {
    throw ApiError(403, "This request was blocked.", "blocked");
  }
  SignallingHub::Participant customer;
  // The name is whatever the customer typed, even for a signed-in caller; only the user id and the
  // verified flag come from the account.
  customer.name = name;
  customer.address = ex.remoteAddress();
  if (caller) {
    customer.userId = caller->userId;
    customer.verified = caller->verified;
  }
  ctx.signalling.setParticipant(view->id, Side::Host, customer);
  ctx.signalling.markClaimed(view->id);
  // Without an account host_user is stored as null, and later checks against hostUser then match
  // nobody.
  ctx.db.run("UPDATE sessions SET peer_name = ?1, host_user = ?2 WHERE id = ?3", name,
             caller ? std::optional(caller->userId) : std::nullopt, view->id);
  const std::string ticket = ctx.signalling.issueTicket(view->id, Side::Host, kCustomerTicketMs);

  // The join condition is only the workspace id, so the row pairs the owner with the session's
  // workspace. If either is gone, `technician` stays an empty object and the claim still succeeds.
  auto tech = ctx.db.query(
      "SELECT u.name, u.email, w.name FROM users u JOIN workspaces w ON w.id = ?2 WHERE u.id = ?1", view->ownerId,
      view->workspaceId);
  json technician = json::object();
  if (tech.step()) {
    // Only the domain of the mail address is passed on, not the address itself.
    technician = {{"name", tech.text(0)}, {"workspace", tech.text(2)}, {"emailDomain", accounts::emailDomain(tech.text(1))}};
  }
  return {{"sessionId", view->id},
          {"ticket", ticket},
          {"signal", abuse::riskSignal(ctx, view->ownerId)},
          {"technician", technician}};
}

json sessionSignal(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  auto session = sessionById(ctx, ex.param("id"));
  // A session of another workspace is answered like a missing one, so its existence isn't
  // revealed.
  if (!session || session->workspaceId != caller.workspaceId) throw ApiError::sessionNotFound();
  // The signal is about whoever is on the other side from the caller.
  const auto other = session->hostUser == caller.userId ? session->viewerUser : session->hostUser;
  auto view = ctx.signalling.find(session->id);
  std::optional<std::string> otherUser = other;
  // The row may lack the other user, so the hub's view of the session fills the gap. If both lack
  // it, riskSignal() is called without a user.
  if (!otherUser && view) otherUser = session->hostUser == caller.userId ? view->viewerUserId : view->hostUserId;
  return abuse::riskSignal(ctx, otherUser);
}

// Works without signing in, since a customer may have no account. The reported account is worked
// out from the session and never taken from the request.
json report(ServerContext &ctx, HttpExchange &ex) {
  const auto caller = Caller::optional(ctx, ex);
  static const std::set<std::string> kReasons = {"scam", "impersonation", "unwanted_access", "other"};
  const std::string reason = ex.string("reason", 40);
  if (!kReasons.count(reason)) throw ApiError::invalidInput();
  const std::string details = ex.optString("details", 1000).value_or("");
  const std::string contact = ex.optString("contact", 200).value_or("");
  const auto sessionId = ex.optString("sessionId", 64);
  const auto code = ex.optString("code", 32);
  std::optional<SessionParties> session;
  // A session id takes precedence: when it is given, a code in the same request is stored with the
  // report but not used for the lookup.
  if (sessionId) {
    session = sessionById(ctx, *sessionId);
    // A signed-in reporter names sessions it took part in or can see.
    if (session && caller && session->workspaceId != caller->workspaceId && session->hostUser != caller->userId &&
        session->viewerUser != caller->userId) {
      session.reset();
    }
  } else if (code) {
    session = sessionByCode(ctx, *code);
  }
  if (!session) throw ApiError::sessionNotFound();
  std::optional<std::string> reported;
  // A signed-in host reports the viewer. Anyone else reports the owner of a support session, or
  // the host of another kind. For example, a customer without an account who reports technician
  // T's session reports T, because hostUser is empty and the owner is T.
  if (caller && session->hostUser == caller->userId) {
    reported = session->viewerUser;
  } else {
    reported = session->kind == "support" ? std::optional(session->owner) : session->hostUser;
  }
  // reported_user can be null, when the other side had no account; the report is stored all the
  // same.
  ctx.db.run(
      "INSERT INTO abuse_reports (id, session_id, code, reason, details, contact, reporter, reported_user, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      crypto::newId(), session->id, code, reason, details, contact,
      caller ? std::optional(caller->userId) : std::nullopt, reported, ctx.clock.nowMs());
  return json::object();
}

// Blocks either the helper's account ("technician") or the guest's network address ("guest"),
// always for the caller's own workspace.
json block(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string kind = ex.string("kind", 20);
  if (kind != "technician" && kind != "guest") throw ApiError::invalidInput();
  const auto sessionId = ex.optString("sessionId", 64);
  const auto code = ex.optString("code", 32);
  std::optional<SessionParties> session;
  if (sessionId) {
    // A code is accepted only for a technician block and only if it belongs to a support session;
    // a guest block needs the session id.
    session = sessionById(ctx, *sessionId);
  } else if (code && kind == "technician") {
    session = sessionByCode(ctx, *code);
    if (session && session->kind != "support") session.reset();
  }
  // An empty optional never equals a user id, so a session without a host or viewer account
  // doesn't match by accident.
  const bool involved = session && (session->workspaceId == caller.workspaceId || session->owner == caller.userId ||
                                    session->hostUser == caller.userId || session->viewerUser == caller.userId);
  if (!involved) throw ApiError::sessionNotFound();

  std::string blockKind;
  std::string value;
  std::optional<Side> forbiddenSide;
  if (kind == "technician") {
    // The helper is the other account: the technician of a support code, else the other side.
    std::optional<std::string> helper;
    if (session->kind == "support") {
      helper = session->owner;
    } else {
      helper = session->hostUser == caller.userId ? session->viewerUser : session->hostUser;
    }
    // Also refuses a caller who would block themselves, such as the technician of the support
    // session.
    if (!helper || *helper == caller.userId) {
      throw ApiError(409, "This session had no technician to block.", "no_technician");
    }
    blockKind = "user";
    value = *helper;
  } else {
    // Only the host can block a guest, and only if the viewer's address was recorded. The address
    // is used because a guest may have no account to block.
    if (session->hostUser != caller.userId || !session->viewerAddress) {
      throw ApiError(409, "This session had no guest to block.", "no_guest");
    }
    blockKind = "address";
    value = *session->viewerAddress;
    forbiddenSide = Side::Viewer;
  }
  ctx.db.run(
      "INSERT INTO abuse_blocks (id, workspace_id, kind, value, created_by, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      crypto::newId(), caller.workspaceId, blockKind, value, caller.userId, ctx.clock.nowMs());
  // Set for guest blocks only, so the guest is put out of the running session at once. A
  // technician block is only stored and leaves the session as it is.
  if (forbiddenSide) ctx.signalling.closeSideForbidden(session->id, *forbiddenSide);
  return json::object();
}

}  // namespace

void addSupportRoutes(Router &router, ServerContext &ctx) {
  // Gives every handler the router's one-argument form. `ctx` is captured by reference and must
  // live as long as the routes.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("POST", "/api/support/sessions", bindCtx(startSupport));
  router.add("POST", "/api/support/claim", bindCtx(claimSupport));
  router.add("GET", "/api/abuse/signal/session/:id", bindCtx(sessionSignal));
  router.add("POST", "/api/abuse/reports", bindCtx(report));
  router.add("POST", "/api/abuse/blocks", bindCtx(block));
}

}  // namespace quvo::server
