/*
 * Creates users, hands out and ends their bearer tokens, and turns invitations into memberships. A
 * token leaves here in clear just once, as a return value, while the database keeps its SHA-256
 * digest. An invitation code is likewise looked up by digest, and the row found is then passed to
 * createUser or acceptInvitation, which uses it up.
 */
#include "server/accounts.hpp"

#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/presence_hub.hpp"
#include "server/server_context.hpp"

#include <nlohmann/json.hpp>

namespace quvo::server::accounts {

std::string issueToken(ServerContext &ctx, const std::string &userId) {
  const std::string token = crypto::randomToken();
  ctx.db.run("INSERT INTO tokens (hash, user_id, created) VALUES (?1, ?2, ?3)", crypto::sha256Hex(token), userId,
             ctx.clock.nowMs());
  return token;
}

nlohmann::json signInReply(ServerContext &ctx, const std::string &userId) {
  // The token has to be stored first, because the caller's workspace and user data are then looked
  // up through it.
  const std::string token = issueToken(ctx, userId);
  const Caller caller = Caller::fromToken(ctx, token, "");
  ctx.audit.record(caller.workspaceId, "account.signed_in", userId);
  return {{"token", token}, {"user", caller.userJson()}};
}

void revokeAllTokens(ServerContext &ctx, const std::string &userId) {
  ctx.db.run("UPDATE tokens SET revoked = 1 WHERE user_id = ?1", userId);
  // Personal access tokens go too: a reset password or a changed second factor ends them all.
  ctx.db.run("DELETE FROM api_tokens WHERE user_id = ?1", userId);
  // Sockets close last, so a client that reconnects at once brings a token already marked as
  // revoked.
  ctx.presence.closeForUser(userId);
}

std::string createUser(ServerContext &ctx, const std::string &email, const std::string &name,
                       const std::string &password, bool verified, const std::optional<Invitation> &invitation) {
  // Hashing comes before the transaction, which then spans just the database writes for workspace,
  // user and membership.
  const std::string hash = crypto::hashPassword(password);
  const std::string userId = crypto::newId();
  const auto now = ctx.clock.nowMs();
  Transaction tx(ctx.db);
  std::string workspaceId;
  if (invitation) {
    workspaceId = invitation->workspaceId;
  } else {
    workspaceId = crypto::newId();
    ctx.db.run("INSERT INTO workspaces (id, name, created) VALUES (?1, ?2, ?3)", workspaceId, name + "'s workspace",
               now);
  }
  ctx.db.run(
      "INSERT INTO users (id, email, name, password_hash, verified, home_workspace, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      userId, email, name, hash, verified, workspaceId, now);
  if (invitation) {
    acceptInvitation(ctx, *invitation, userId);
  } else {
    ctx.db.run("INSERT INTO memberships (workspace_id, user_id, role, created) VALUES (?1, ?2, 'owner', ?3)",
               workspaceId, userId, now);
  }
  tx.commit();
  return userId;
}

std::optional<Invitation> findInvitation(ServerContext &ctx, const std::string &code) {
  if (code.empty() || code.size() > 64) return std::nullopt;
  // The e-mail is not compared here; callers must match it to the account before accepting.
  auto row = ctx.db.query("SELECT id, workspace_id, email, role FROM invitations WHERE code_hash = ?1 AND expires > ?2",
                          crypto::sha256Hex(code), ctx.clock.nowMs());
  if (!row.step()) return std::nullopt;
  return Invitation{row.text(0), row.text(1), row.text(2), row.text(3)};
}

void acceptInvitation(ServerContext &ctx, const Invitation &invitation, const std::string &userId) {
  // An active member takes the invited role, be it higher or lower. A deactivated membership keeps
  // its old role and stays inactive. The invitation is deleted in both cases.
  ctx.db.run(
      "INSERT INTO memberships (workspace_id, user_id, role, created) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (workspace_id, user_id) DO UPDATE SET role = excluded.role WHERE memberships.active = 1",
      invitation.workspaceId, userId, invitation.role, ctx.clock.nowMs());
  ctx.db.run("DELETE FROM invitations WHERE id = ?1", invitation.id);
  ctx.audit.record(invitation.workspaceId, "team.access_updated", userId);
}

bool plausibleEmail(const std::string &email) {
  const auto at = email.find('@');
  // Needs exactly one "@" with text on both sides: "a@b" passes, while "a@", "@b" and "a@b@c"
  // fail.
  return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find('@', at + 1) == std::string::npos &&
         email.find_first_of(" \t\r\n<>\"") == std::string::npos && email.size() <= 254;
}

std::string emailDomain(const std::string &email) {
  const auto at = email.find('@');
  return at == std::string::npos ? std::string() : email.substr(at + 1);
}

}  // namespace quvo::server::accounts
