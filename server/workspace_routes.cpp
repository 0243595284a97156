// Profile, workspaces and membership, the team list, invitations and the activity log.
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

#include <glib.h>
#include <nlohmann/json.hpp>

#include <charconv>

namespace quvo::server {
namespace {

using nlohmann::json;

// Seven days, 604,800,000 ms, added to the current time when an invitation is written.
constexpr std::int64_t kInvitationLifetimeMs = 7LL * 24 * 60 * 60 * 1000;

// What me() reports to a manager; other members get an empty list. The routes below do not consult
// it: they check with requireManager and the role.
const std::vector<std::string> kAllPermissions = {"audit.read",    "audit.export",   "team.read",
                                                  "team.invite",   "team.manage",    "identity.read",
                                                  "devices.manage", "sessions.manage"};

// Folds A to Z only and ignores the locale, so other UTF-8 bytes pass through unchanged. GLib
// allocates the result, hence the copy and g_free.
std::string lowered(const std::string &text) {
  char *down = g_ascii_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(down);
  g_free(down);
  return out;
}

// An absent parameter gives nullopt so that the caller can choose a default, while a present one
// must be a number to its last character. "-5" is accepted; "", "20x" and a value beyond 64 bits
// are invalid input.
std::optional<std::int64_t> number(const std::optional<std::string> &text) {
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || ptr != text->data() + text->size()) throw ApiError::invalidInput();
  return value;
}

json me(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  return {{"user", caller.userJson()},
          {"workspace", {{"id", caller.workspaceId}, {"name", caller.workspaceName}}},
          {"permissions", caller.manages() ? kAllPermissions : std::vector<std::string>{}}};
}

// Lists all workspaces where the user is an active member, not just the one the caller is in now.
// Ordering by id after the creation time keeps the list stable when two times are equal.
json workspaces(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  auto rows = ctx.db.query(
      "SELECT w.id, w.name, m.role FROM memberships m JOIN workspaces w ON w.id = m.workspace_id "
      "WHERE m.user_id = ?1 AND m.active = 1 ORDER BY w.created, w.id",
      caller.userId);
  json list = json::array();
  while (rows.step()) list.push_back({{"id", rows.text(0)}, {"name", rows.text(1)}, {"role", rows.text(2)}});
  return {{"workspaces", list}};
}

// The code alone is not enough: the caller's own email must match the invited one, ignoring ASCII
// case. All checks come before acceptInvitation, so a refused attempt leaves the invitation
// unused.
json joinWorkspace(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const std::string code = ex.string("code", 64);
  auto invitation = accounts::findInvitation(ctx, code);
  // An invitation issued to another address is as unusable as a wrong code.
  if (!invitation || lowered(invitation->email) != lowered(caller.email)) {
    throw ApiError(404, "Invitation is invalid or has expired.", "workspace_invite_invalid");
  }
  auto member = ctx.db.query("SELECT active FROM memberships WHERE workspace_id = ?1 AND user_id = ?2",
                             invitation->workspaceId, caller.userId);
  // No row means a new member and may go on, as may an active one. Only a row with active = 0 is
  // refused; otherwise an old invitation could bring a deactivated member back.
  if (member.step() && member.integer(0) == 0) {
    throw ApiError(403, "This account has been deactivated.", "workspace_membership_inactive");
  }
  accounts::acceptInvitation(ctx, *invitation, caller.userId);
  // Read back after accepting, so the answer shows the role as stored in the membership and not
  // the one the invitation offered.
  auto row = ctx.db.query(
      "SELECT w.id, w.name, m.role FROM workspaces w JOIN memberships m ON m.workspace_id = w.id "
      "WHERE w.id = ?1 AND m.user_id = ?2",
      invitation->workspaceId, caller.userId);
  if (!row.step()) throw ApiError(404, "Invitation is invalid or has expired.", "workspace_invite_invalid");
  return {{"workspace", {{"id", row.text(0)}, {"name", row.text(1)}, {"role", row.text(2)}}}};
}

json team(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  caller.requireManager();
  // Deactivated members are included and told apart by "active". The query asks only whether an
  // MFA secret exists, so the secret itself does not leave the database.
  auto rows = ctx.db.query(
      "SELECT u.id, u.name, u.email, m.role, m.active, u.mfa_secret IS NOT NULL FROM memberships m "
      "JOIN users u ON u.id = m.user_id WHERE m.workspace_id = ?1 ORDER BY m.created, u.id",
      caller.workspaceId);
  json members = json::array();
  while (rows.step()) {
    members.push_back({{"id", rows.text(0)},
                       {"name", rows.text(1)},
                       {"email", rows.text(2)},
                       {"role", rows.text(3)},
                       {"active", rows.integer(4)},
                       {"linked", false},
                       {"mfa", rows.integer(5) != 0}});
  }
  return {{"members", members}};
}

json invite(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  caller.requireManager();
  const std::string email = ex.string("email", 254);
  if (!accounts::plausibleEmail(email)) throw ApiError::invalidInput();
  const auto role = ex.optString("role", 20);
  // A missing role and an unknown one get the same error. "owner" is not in the list, so ownership
  // cannot be handed out by invitation.
  if (!role || (*role != "admin" && *role != "technician" && *role != "viewer")) {
    throw ApiError(400, "Choose a role.", "role_invalid");
  }
  // A manager who is not the owner can invite technicians and viewers only, so administrators
  // cannot add more of their own rank.
  if (*role == "admin" && caller.role != "owner") {
    throw ApiError(403, "Only the owner can invite administrators.", "forbidden");
  }
  // Only the hash of the code is stored. The plain code is in this answer and cannot be read back
  // later; if it is lost, a new invitation is needed.
  const std::string code = crypto::randomAlnum(12);
  ctx.db.run(
      "INSERT INTO invitations (id, code_hash, workspace_id, email, role, expires, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      crypto::newId(), crypto::sha256Hex(code), caller.workspaceId, email, *role,
      ctx.clock.nowMs() + kInvitationLifetimeMs, caller.userId);
  ctx.audit.record(caller.workspaceId, "team.invited", caller.userId);
  return {{"invitation", code}};
}

json audit(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  caller.requireManager();
  // Without a limit the page holds 200 rows; 0 becomes 1 and 1000 becomes 200. At least one row is
  // needed for the cursor to have an id to point at.
  const auto limit = std::clamp<std::int64_t>(number(ex.query("limit")).value_or(200), 1, 200);
  // The defaults are the extremes of the type, so a missing bound filters nothing. from is
  // inclusive and until exclusive: two ranges that meet at one time do not share a row.
  const auto from = number(ex.query("from")).value_or(INT64_MIN);
  const auto until = number(ex.query("until")).value_or(INT64_MAX);
  // Lowered here because the query compares it with lower(event). An empty text switches the
  // filter off, and instr takes "%" and "_" literally, unlike LIKE.
  const std::string search = lowered(ex.query("search").value_or(""));
  // The cursor is the id of the last row shown; rows are ordered newest first by id.
  const auto cursor = number(ex.query("cursor")).value_or(INT64_MAX);
  // Asks for one row more than the page holds, to learn whether another page exists. With limit 2
  // and ids 9, 7, 4, the page shows 9 and 7, the third row sets more, and nextCursor "7" makes the
  // next page start at 4.
  auto rows = ctx.db.query(
      "SELECT id, event, actor, created FROM audit WHERE workspace_id = ?1 AND created >= ?2 AND created < ?3 "
      "AND id < ?4 AND (?5 = '' OR instr(lower(event), ?5) > 0) ORDER BY id DESC LIMIT ?6",
      caller.workspaceId, from, until, cursor, search, limit + 1);
  json events = json::array();
  std::int64_t lastId = 0;
  bool more = false;
  while (rows.step()) {
    if (static_cast<std::int64_t>(events.size()) == limit) {
      more = true;
      break;
    }
    // Set only for rows that are shown. The extra row leaves the loop before this, otherwise the
    // next page would skip it.
    lastId = rows.integer(0);
    events.push_back({{"event", rows.text(1)}, {"actor", rows.text(2)}, {"created", rows.integer(3)}});
  }
  json out = {{"events", events}};
  // A missing nextCursor tells the client that this was the last page.
  if (more) out["nextCursor"] = std::to_string(lastId);
  return out;
}

// The title goes into the markup as it is, so pass plain literals as the routes below do. The page
// is sent by replyHtml; the empty object only satisfies the handler's return type.
json legalPage(HttpExchange &ex, const char *title) {
  ex.replyHtml(200, std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
                        "</title></head><body><h1>" + title +
                        "</h1><p>This development server keeps no personal data beyond what its tests create."
                        "</p></body></html>");
  return json::object();
}

}  // namespace

void addWorkspaceRoutes(Router &router, ServerContext &ctx) {
  // fn is copied into the handler, while ctx is held by reference and must outlive the router.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("GET", "/api/me", bindCtx(me));
  router.add("GET", "/api/workspaces", bindCtx(workspaces));
  router.add("POST", "/api/workspaces/join", bindCtx(joinWorkspace));
  router.add("GET", "/api/team", bindCtx(team));
  router.add("POST", "/api/team/invite", bindCtx(invite));
  router.add("GET", "/api/audit", bindCtx(audit));
  // Opened in the browser from the sign-in and settings screens.
  for (const char *path : {"/privacy", "/en/privacy"}) {
    // These handlers do not ask for a Caller, so the pages open without signing in.
    router.add("GET", path, [](HttpExchange &ex) { return legalPage(ex, "Privacy"); });
  }
  for (const char *path : {"/terms", "/en/terms"}) {
    router.add("GET", path, [](HttpExchange &ex) { return legalPage(ex, "Terms"); });
  }
}

}  // namespace quvo::server
