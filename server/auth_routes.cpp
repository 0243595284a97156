// Sign-in, registration, e-mailed codes, password reset, sign-out and the account's
// sign-in options.
#include "server/accounts.hpp"
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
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
#include "server/server_options.hpp"
#include "server/two_step.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <climits>

namespace quvo::server {
namespace {

using nlohmann::json;

constexpr std::int64_t kCodeLifetimeMs = 10 * 60 * 1000;
constexpr std::int64_t kResendAfterMs = 60 * 1000;
// Counts the first mail too, and the count is carried into each replacement challenge, so asking
// for a new code does not start it afresh.
constexpr int kMaxSendsPerChallenge = 10;
constexpr int kMaxCodeAttempts = 5;
constexpr std::int64_t kFailureWindowMs = 15 * 60 * 1000;
// Failures are counted per e-mail within the 15-minute window. With 3 to 9 of them the right
// password also needs a mailed code; from 10 on, sign-in is refused even with the right password.
constexpr int kFailuresBeforeCode = 3;
constexpr int kFailuresBeforeLock = 10;
constexpr int kAuthCallsPerMinute = 30;
constexpr size_t kMaxPasswordChars = 1024;
constexpr size_t kMinPasswordChars = 12;

const ApiError kInvalidCode{400, "This code is invalid or expired. Request a new code.", "code_invalid"};
const ApiError kUnavailable{404, "This request is unavailable. Start again.", "challenge_unknown"};
const ApiError kInvitationInvalid{400, "Invitation is invalid or has expired.", "workspace_invite_invalid"};

// Changes ASCII letters only and ignores the locale, so keys and comparisons come out the same on
// each machine. GLib allocates the result, which must go back through g_free.
std::string lowered(const std::string &text) {
  char *down = g_ascii_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(down);
  g_free(down);
  return out;
}

// Every unauthenticated account call counts against the caller's address.
void limitAddress(ServerContext &ctx, const HttpExchange &ex) {
  if (auto wait = ctx.limiter.hit("auth:" + ex.remoteAddress(), kAuthCallsPerMinute, 60'000, ctx.clock.nowMs())) {
    throw ApiError(429, "Rate limit exceeded. Try again in " + std::to_string(*wait) + " seconds.", "rate_limited");
  }
}

std::string emailOf(const HttpExchange &ex) {
  std::string email = ex.string("email", 254);
  if (!accounts::plausibleEmail(email)) throw ApiError::invalidInput();
  return email;
}

// Sign-in asks for just one character, so that a short password gets the ordinary wrong-password
// answer; registration and reset pass the 12-character minimum.
std::string passwordOf(const HttpExchange &ex, size_t minChars) {
  return ex.string("password", kMaxPasswordChars, minChars, false);
}

struct ChallengeRow {
  std::string id;
  std::optional<std::string> userId;
  std::string email;
  std::string purpose;
  std::string codeHash;
  std::int64_t expires = 0;
  std::int64_t attempts = 0;
  std::int64_t sent = 0;
  std::int64_t sends = 0;
};

// The challenge id is hashed along with the code, so the same six digits give a different digest
// in each challenge and a code works only for the one it was made for.
std::string codeHash(const std::string &challengeId, const std::string &code) {
  return crypto::sha256Hex(challengeId + ":" + code);
}

// Starts a code exchange and mails its code (only to an address that has an account). The
// answer waits for the mail: a code that could not be delivered is no challenge, and a
// challenge this one replaces stays usable until the new mail is out.
json createChallenge(ServerContext &ctx, HttpExchange &ex, const std::optional<std::string> &userId,
                     const std::string &email, const std::string &purpose, std::int64_t sends = 1,
                     const std::string &replaces = {}) {
  // The secret goes to the client in the answer and the code goes to the mailbox. Finishing a
  // challenge takes both, so neither the browser's data nor the mail alone is enough. Only digests
  // of the two are stored.
  const std::string id = crypto::newId();
  const std::string secret = crypto::randomToken();
  const std::string code = crypto::randomDigits(6);
  const auto now = ctx.clock.nowMs();
  ctx.db.run(
      "INSERT INTO challenges (id, secret_hash, user_id, email, purpose, code_hash, expires, sent, sends_today) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      id, crypto::sha256Hex(secret), userId, email, purpose, codeHash(id, code), now + kCodeLifetimeMs, now, sends);
  json out = {{"challengeId", id},
              {"challengeSecret", secret},
              {"purpose", purpose},
              {"email", email},
              {"resendAfter", kResendAfterMs / 1000}};
  if (purpose != "reset_password") out["verificationRequired"] = true;
  // Without an account no mail is sent, but the row and the answer look like those of a real
  // challenge. verifyEmail and resetPassword later refuse it because it has no user id.
  if (!userId) {
    if (!replaces.empty()) ctx.db.run("DELETE FROM challenges WHERE id = ?1", replaces);
    return out;
  }
  // The exchange is deferred before sending, since the callback gives the real answer. It holds
  // copies of the reply and both ids because this function may have returned by then; ctx is held
  // by reference and must outlive the mail.
  auto pending = ex.defer();
  ctx.mail.send(email, *userId, purpose, code, now, [&ctx, pending, out, id, replaces](bool delivered) {
    // Exactly one of the two challenges goes: after delivery the replaced one, after a failure the
    // new one, so the user is left with the code that did arrive.
    ctx.db.run("DELETE FROM challenges WHERE id = ?1", delivered ? replaces : id);
    if (delivered) {
      pending->reply(200, out);
    } else {
      pending->replyError(ApiError::mailUnavailable());
    }
  });
  return out;
}

// Finds the challenge named by the body's id and secret; a wrong secret looks like no challenge.
std::optional<ChallengeRow> findChallenge(ServerContext &ctx, const HttpExchange &ex) {
  const std::string id = ex.string("challengeId", 64);
  const std::string secret = ex.string("challengeSecret", 128);
  auto row = ctx.db.query(
      "SELECT id, user_id, email, purpose, code_hash, expires, attempts, sent, sends_today, secret_hash "
      "FROM challenges WHERE id = ?1",
      id);
  // Digests are compared in constant time, so the duration does not tell how much of a guess was
  // right.
  if (!row.step() || !crypto::constantTimeEqual(row.text(9), crypto::sha256Hex(secret))) return std::nullopt;
  // Fields are filled by position and must follow the SELECT's column order. The secret's digest,
  // column 9, is left out.
  return ChallengeRow{row.text(0),    row.optText(1), row.text(2),    row.text(3),   row.text(4),
                      row.integer(5), row.integer(6), row.integer(7), row.integer(8)};
}

// Checks the typed code; a wrong one counts, and enough wrong ones spend the challenge.
bool codeMatches(ServerContext &ctx, const ChallengeRow &challenge, const std::string &code) {
  // The limit is checked before the code, so after five wrong tries even the right code fails.
  // With attempts at 4 the next code is still compared, and a wrong one brings the count to 5.
  if (challenge.attempts >= kMaxCodeAttempts) return false;
  if (crypto::constantTimeEqual(codeHash(challenge.id, code), challenge.codeHash)) return true;
  ctx.db.run("UPDATE challenges SET attempts = attempts + 1 WHERE id = ?1", challenge.id);
  return false;
}

std::string failureKey(const std::string &email) { return "login-fail:" + lowered(email); }

json login(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  const std::string email = emailOf(ex);
  const std::string password = passwordOf(ex, 1);
  const auto invitationCode = ex.optString("invitation", 64);
  const auto now = ctx.clock.nowMs();
  const std::string failures = failureKey(email);
  // Checked before the password, so a locked address learns nothing about whether a guess was
  // right.
  if (ctx.limiter.count(failures, kFailureWindowMs, now) >= kFailuresBeforeLock) {
    throw ApiError(429, "Too many sign-in attempts. Try again in 15 minutes or reset your password.",
                   "sign_in_locked");
  }

  auto row = ctx.db.query("SELECT id, password_hash, active, verified, email FROM users WHERE email = ?1", email);
  const bool found = row.step();
  // An unknown address goes through a password check as well and gets the same 401, so neither the
  // work done nor the answer gives away that no account exists.
  if (!found) crypto::verifyDummyPassword(password);
  if (!found || !crypto::verifyPassword(row.text(1), password)) {
    (void)ctx.limiter.hit(failures, INT_MAX, kFailureWindowMs, now);
    throw ApiError(401, "The email or password is incorrect.", "invalid_credentials");
  }
  const std::string userId = row.text(0);
  const std::string storedEmail = row.text(4);
  // Told only after the right password, so a stranger cannot find out that an account was
  // deactivated.
  if (row.integer(2) == 0) throw ApiError(403, "This account has been deactivated.", "account_inactive");

  if (invitationCode && !invitationCode->empty()) {
    auto invitation = accounts::findInvitation(ctx, *invitationCode);
    // The invitation has to be for the account's stored address, ignoring ASCII case. A mismatch
    // ends the sign-in rather than going on without the invitation.
    if (!invitation || lowered(invitation->email) != lowered(storedEmail)) throw kInvitationInvalid;
    accounts::acceptInvitation(ctx, *invitation, userId);
  }
  // The order matters: an unverified address comes first, then the mailed code after repeated
  // failures, and the two-step path is reached only when neither applies. Both mailed challenges
  // lead to that path too, through verifyEmail.
  if (row.integer(3) == 0) return createChallenge(ctx, ex, userId, storedEmail, "verify_email");
  if (ctx.limiter.count(failures, kFailureWindowMs, now) >= kFailuresBeforeCode) {
    return createChallenge(ctx, ex, userId, storedEmail, "signin_code");
  }
  return two_step::signInOrChallenge(ctx, userId, storedEmail);
}

json registerAccount(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  const std::string email = emailOf(ex);
  const std::string name = ex.string("name", 100);
  const std::string password = passwordOf(ex, kMinPasswordChars);
  const auto invitationCode = ex.optString("invitation", 64);

  std::optional<accounts::Invitation> invitation;
  if (invitationCode && !invitationCode->empty()) {
    invitation = accounts::findInvitation(ctx, *invitationCode);
    if (!invitation || lowered(invitation->email) != lowered(email)) throw kInvitationInvalid;
  }
  auto existing = ctx.db.query("SELECT 1 FROM users WHERE email = ?1", email);
  if (existing.step()) {
    throw ApiError(409, "This email is already registered. Sign in or reset your password.", "email_taken");
  }
  // The account starts unverified and no token is issued here. If the mail then fails, the user
  // row stays, and a later sign-in with the password starts a new verify_email challenge.
  const std::string userId = accounts::createUser(ctx, email, name, password, false, invitation);
  // Read back because the home workspace is either the inviting one or one that createUser has
  // just made.
  auto home = ctx.db.query("SELECT home_workspace FROM users WHERE id = ?1", userId);
  if (home.step()) ctx.audit.record(home.text(0), "account.created", userId);
  return createChallenge(ctx, ex, userId, email, "verify_email");
}

json verifyEmail(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  const std::string code = ex.string("code", 16);
  auto challenge = findChallenge(ctx, ex);
  // This route ends in a sign-in, so it takes only challenges meant for one: "verify_email" and
  // "signin_code". A reset, authenticator or step-up challenge must not be turned into a session
  // here.
  if (!challenge || challenge->purpose == "reset_password" || challenge->purpose == "authenticator" ||
      challenge->purpose == "step_up" || !challenge->userId) {
    throw kUnavailable;
  }
  if (challenge->expires <= ctx.clock.nowMs()) {
    throw ApiError(410, "This request has expired. Start again.", "challenge_expired");
  }
  if (!codeMatches(ctx, *challenge, code)) throw kInvalidCode;
  // Deleted before signing in, so the code cannot be used a second time.
  ctx.db.run("DELETE FROM challenges WHERE id = ?1", challenge->id);
  ctx.db.run("UPDATE users SET verified = 1 WHERE id = ?1", *challenge->userId);
  // The code proves the address, so earlier wrong passwords stop asking for one.
  ctx.limiter.reset(failureKey(challenge->email));
  return two_step::signInOrChallenge(ctx, *challenge->userId, challenge->email);
}

json resendCode(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  auto challenge = findChallenge(ctx, ex);
  // An app code or a step-up code is not sent by mail again from here.
  if (!challenge || challenge->purpose == "authenticator" || challenge->purpose == "step_up") throw kUnavailable;
  const auto now = ctx.clock.nowMs();
  // A code sent at 12:00:00 can be replaced from 12:01:00 on. The first mail counts as 1 and each
  // resend adds 1, so nine resends are possible and the tenth is refused.
  if (now - challenge->sent < kResendAfterMs || challenge->sends >= kMaxSendsPerChallenge) {
    throw ApiError(429, "Wait a minute before requesting another email. There is a daily limit for your protection.",
                   "resend_limited");
  }
  // The replacement has its own id, secret and code, so the client must go on with the new answer.
  return createChallenge(ctx, ex, challenge->userId, challenge->email, challenge->purpose, challenge->sends + 1,
                         challenge->id);
}

json forgotPassword(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  const std::string email = emailOf(ex);
  auto row = ctx.db.query("SELECT id, email FROM users WHERE email = ?1", email);
  // The answer is the same whether or not the address has an account.
  if (row.step()) return createChallenge(ctx, ex, row.text(0), row.text(1), "reset_password");
  return createChallenge(ctx, ex, std::nullopt, email, "reset_password");
}

json resetPassword(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  const std::string password = passwordOf(ex, kMinPasswordChars);
  const std::string code = ex.string("code", 16);
  auto challenge = findChallenge(ctx, ex);
  // codeMatches stands last, so a wrong code is counted only against a live reset challenge that
  // has a user. All these failures give the same answer, which does not tell which check failed.
  if (!challenge || challenge->purpose != "reset_password" || !challenge->userId ||
      challenge->expires <= ctx.clock.nowMs() || !codeMatches(ctx, *challenge, code)) {
    throw kInvalidCode;
  }
  const std::string userId = *challenge->userId;
  ctx.db.run("DELETE FROM challenges WHERE id = ?1", challenge->id);
  // The code came by mail to this address, so it verifies the address as well.
  ctx.db.run("UPDATE users SET password_hash = ?1, verified = 1 WHERE id = ?2", crypto::hashPassword(password), userId);
  // Sessions opened with the old password end here. The answer carries no token, so the user signs
  // in again with the new one.
  accounts::revokeAllTokens(ctx, userId);
  ctx.limiter.reset(failureKey(challenge->email));
  auto home = ctx.db.query("SELECT home_workspace FROM users WHERE id = ?1", userId);
  if (home.step()) ctx.audit.record(home.text(0), "account.password_reset", userId);
  return json::object();
}

json verifyAuthenticator(ServerContext &ctx, HttpExchange &ex) {
  limitAddress(ctx, ex);
  const std::string code = ex.string("code", 32);
  auto challenge = findChallenge(ctx, ex);
  if (!challenge || challenge->purpose != "authenticator" || !challenge->userId) throw kUnavailable;
  if (challenge->expires <= ctx.clock.nowMs()) {
    throw ApiError(410, "This request has expired. Start again.", "challenge_expired");
  }
  // The limit is tested before the code, so a spent challenge no longer reaches the authenticator
  // check and gets its own answer.
  if (challenge->attempts >= kMaxCodeAttempts) {
    throw ApiError(429, "Too many authenticator attempts. Try again in 15 minutes.", "mfa_locked");
  }
  // The code is checked against the user's second factor rather than a digest in the challenge, so
  // codeMatches does not apply and wrong tries are counted here.
  if (!two_step::checkCode(ctx, *challenge->userId, code)) {
    ctx.db.run("UPDATE challenges SET attempts = attempts + 1 WHERE id = ?1", challenge->id);
    throw ApiError(400, "The authenticator or recovery code is invalid, expired or already used.", "mfa_code_invalid");
  }
  ctx.db.run("DELETE FROM challenges WHERE id = ?1", challenge->id);
  // Issues the token directly: the second step has just been passed, and signInOrChallenge is the
  // earlier stage of this path.
  return accounts::signInReply(ctx, *challenge->userId);
}

json logout(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  // Ends only the token used for this request, along with its presence sockets; the user's other
  // sign-ins go on.
  ctx.db.run("UPDATE tokens SET revoked = 1 WHERE hash = ?1", caller.tokenHash);
  ctx.presence.closeForToken(caller.tokenHash);
  ctx.audit.record(caller.workspaceId, "account.signed_out", caller.userId);
  return json::object();
}

json authOptions(ServerContext &ctx, HttpExchange &) {
  return {{"providers", ctx.options.providers}, {"authenticator", true}};
}

json mfaState(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  // Asks the database only whether a secret is set, so the secret itself is never read here.
  auto row = ctx.db.query("SELECT mfa_secret IS NOT NULL FROM users WHERE id = ?1", caller.userId);
  const bool enabled = row.step() && row.integer(0) != 0;
  return {{"enabled", enabled}, {"required", false}, {"graceEndsAt", nullptr}};
}

}  // namespace

void addAuthRoutes(Router &router, ServerContext &ctx) {
  // Turns a plain handler function into the one-argument form the router takes. The function
  // pointer is copied into the inner lambda, while ctx is kept by reference and must outlive the
  // routes.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("GET", "/api/auth/options", bindCtx(authOptions));
  router.add("POST", "/api/auth/login", bindCtx(login));
  router.add("POST", "/api/auth/register", bindCtx(registerAccount));
  router.add("POST", "/api/auth/email/verify", bindCtx(verifyEmail));
  router.add("POST", "/api/auth/email/resend", bindCtx(resendCode));
  router.add("POST", "/api/auth/password/forgot", bindCtx(forgotPassword));
  router.add("POST", "/api/auth/password/reset", bindCtx(resetPassword));
  router.add("POST", "/api/auth/mfa/verify", bindCtx(verifyAuthenticator));
  router.add("POST", "/api/auth/logout", bindCtx(logout));
  router.add("GET", "/api/auth/mfa", bindCtx(mfaState));
}

}  // namespace quvo::server
