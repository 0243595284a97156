/*
 * Makes and checks the second step of a sign-in. A new secret is sealed under its set-up while
 * enrolment is pending and under the account afterwards, and each seal opens only with the binding
 * string it was made with. After the first step `signInOrChallenge` either signs the user in or
 * stores a challenge. `checkCode` then judges an answer, trying the app's codes around the current
 * time first and the stored recovery digests second.
 */
#include "server/two_step.hpp"

#include "server/accounts.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/secret_box.hpp"
#include "server/server_context.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <utility>

namespace quvo::server::two_step {
namespace {

// A character's position is its 5-bit value, used in both directions, so the order must not
// change.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::int64_t kStepMs = 30'000;
constexpr int kRecoveryCodes = 8;
constexpr std::int64_t kChallengeLifetimeMs = 10 * 60 * 1000;

// Accepts capitals too; `checkCode` lowers the text before hashing it.
bool isHex24(const std::string &code) {
  if (code.size() != 24) return false;
  for (char c : code) {
    if (!g_ascii_isxdigit(c)) return false;
  }
  return true;
}

std::string lowered(const std::string &text) {
  std::string out = text;
  for (char &c : out) c = g_ascii_tolower(c);
  return out;
}

}  // namespace

// Collects bits in `buffer` and emits a character for every five. Older bits shifted out at the
// top have already been written. The byte 0xFF gives 11111 = '7', and the remaining 111 is filled
// up to 11100 = 28 = '4', so the result is "74".
std::string base32Encode(const std::vector<unsigned char> &bytes) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31U]);
      bits -= 5;
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31U]);
  return out;
}

// The reverse, emitting a byte for every eight bits: "MY" is 01100 11000, whose first eight bits
// are 0x66. The two left over are dropped. On failure `bytes` may already hold the part decoded so
// far.
bool base32Decode(std::string_view text, std::vector<unsigned char> &bytes) {
  bytes.clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Ends the text at the first '=', so whatever follows it is not checked.
    if (c == '=') break;
    const auto at = kAlphabet.find(g_ascii_toupper(c));
    if (at == std::string_view::npos) return false;
    buffer = (buffer << 5) | static_cast<unsigned>(at);
    bits += 5;
    if (bits >= 8) {
      bytes.push_back(static_cast<unsigned char>((buffer >> (bits - 8)) & 0xFFU));
      bits -= 8;
    }
  }
  return true;
}

std::string newSecret() {
  std::vector<unsigned char> bytes(20);
  randombytes_buf(bytes.data(), bytes.size());
  return base32Encode(bytes);
}

std::string totp(const std::string &secret, std::int64_t counter) {
  std::vector<unsigned char> key;
  // An unreadable or empty secret gives an empty string, which is never a six-digit code.
  if (!base32Decode(secret, key) || key.empty()) return {};
  std::array<guint8, 8> message{};
  // Writes the counter with its highest byte first, as the standard asks: step 1 becomes seven
  // zero bytes and then 1.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<size_t>(i)] = static_cast<guint8>(counter & 0xFF);
    counter >>= 8;
  }
  GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA1, key.data(), key.size());
  g_hmac_update(hmac, message.data(), message.size());
  std::array<guint8, 20> digest{};
  gsize length = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &length);
  g_hmac_unref(hmac);
  // The low four bits of the last byte choose where to read. The offset is at most 15, so the four
  // bytes end at index 18 at the latest, inside the 20-byte digest.
  const unsigned offset = digest[19] & 0x0FU;
  // Clearing the top bit leaves a 31-bit number, the same whether it is read as signed or
  // unsigned.
  const std::uint32_t binary = ((digest[offset] & 0x7FU) << 24) | (digest[offset + 1] << 16) |
                               (digest[offset + 2] << 8) | digest[offset + 3];
  std::string code = std::to_string(binary % 1'000'000);
  // Restores leading zeros: 81804 becomes "081804".
  return std::string(6 - code.size(), '0') + code;
}

bool totpMatches(const std::string &secret, const std::string &code, std::int64_t nowMs) {
  if (code.size() != 6) return false;
  // At 59,000 ms this is step 1, so the codes of steps 0, 1 and 2 pass. The neighbours allow for a
  // phone clock that is a little off.
  const std::int64_t step = nowMs / kStepMs;
  bool match = false;
  // Every candidate is compared, so the time taken does not tell which step matched.
  for (std::int64_t s = step - 1; s <= step + 1; ++s) {
    // The comparison stands left of `||` so that it still runs after a match.
    match = crypto::constantTimeEqual(totp(secret, s), code) || match;
  }
  return match;
}

namespace {

// Changing either of these strings would leave the secrets already stored under it impossible to
// open.
std::string userBinding(const std::string &userId) { return "users.mfa_secret:" + userId; }
std::string setupBinding(const std::string &setupId) { return "mfa_setups.secret:" + setupId; }

}  // namespace

std::string sealForUser(ServerContext &ctx, const std::string &userId, const std::string &secret) {
  return ctx.secrets.seal(secret, userBinding(userId));
}

std::string sealForSetup(ServerContext &ctx, const std::string &setupId, const std::string &secret) {
  return ctx.secrets.seal(secret, setupBinding(setupId));
}

std::optional<std::string> openForSetup(ServerContext &ctx, const std::string &setupId, const std::string &stored) {
  return ctx.secrets.open(stored, setupBinding(setupId));
}

std::optional<std::string> userSecret(ServerContext &ctx, const std::string &userId) {
  auto row = ctx.db.query("SELECT mfa_secret FROM users WHERE id = ?1", userId);
  if (!row.step() || row.isNull(0)) return std::nullopt;
  auto secret = ctx.secrets.open(row.text(0), userBinding(userId));
  // The account still counts as `enabled`, so sign-in keeps asking for a code and `checkCode`
  // refuses them all, recovery codes included. The log shows only the first eight characters of
  // the id.
  if (!secret) g_warning("the authenticator secret of account %.8s does not open with this key", userId.c_str());
  return secret;
}

void sealClearSecrets(ServerContext &ctx) {
  std::vector<std::pair<std::string, std::string>> users, setups;
  for (auto rows = ctx.db.query("SELECT id, mfa_secret FROM users WHERE mfa_secret IS NOT NULL"); rows.step();) {
    // Skipping sealed values makes a repeated run harmless. Rows are gathered first and updated
    // only after both queries have finished.
    if (!SecretBox::isSealed(rows.text(1))) users.emplace_back(rows.text(0), rows.text(1));
  }
  for (auto rows = ctx.db.query("SELECT id, secret FROM mfa_setups"); rows.step();) {
    if (!SecretBox::isSealed(rows.text(1))) setups.emplace_back(rows.text(0), rows.text(1));
  }
  if (users.empty() && setups.empty()) return;
  Transaction tx(ctx.db);
  for (const auto &[id, secret] : users) {
    ctx.db.run("UPDATE users SET mfa_secret = ?1 WHERE id = ?2", sealForUser(ctx, id, secret), id);
  }
  for (const auto &[id, secret] : setups) {
    ctx.db.run("UPDATE mfa_setups SET secret = ?1 WHERE id = ?2", sealForSetup(ctx, id, secret), id);
  }
  tx.commit();
  g_message("sealed %zu authenticator secrets stored in the clear", users.size() + setups.size());
}

// Looks only at whether a secret is stored and does not open it.
bool enabled(ServerContext &ctx, const std::string &userId) {
  auto row = ctx.db.query("SELECT mfa_secret IS NOT NULL FROM users WHERE id = ?1", userId);
  return row.step() && row.integer(0) != 0;
}

bool checkCode(ServerContext &ctx, const std::string &userId, const std::string &code) {
  const auto secret = userSecret(ctx, userId);
  if (!secret) return false;
  if (totpMatches(*secret, code, ctx.clock.nowMs())) return true;
  if (!isHex24(code)) return false;
  // Marking the code and checking it are one statement: the row changes only if the digest is this
  // user's and still unused. Of two requests with the same code, only one sees a changed row.
  ctx.db.run("UPDATE recovery_codes SET used = 1 WHERE user_id = ?1 AND code_hash = ?2 AND used = 0", userId,
             crypto::sha256Hex(lowered(code)));
  return ctx.db.changes() == 1;
}

std::vector<std::string> issueRecoveryCodes(ServerContext &ctx, const std::string &userId) {
  // Drops used and unused codes alike, so an earlier printout stops working.
  ctx.db.run("DELETE FROM recovery_codes WHERE user_id = ?1", userId);
  std::vector<std::string> codes;
  for (int i = 0; i < kRecoveryCodes; ++i) {
    // Twelve random bytes become 24 hex digits, two for each byte: 0xAF is written as "af".
    std::array<unsigned char, 12> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string code;
    for (unsigned char b : bytes) {
      constexpr std::string_view kHex = "0123456789abcdef";
      code.push_back(kHex[b >> 4]);
      code.push_back(kHex[b & 15U]);
    }
    // The digest is taken from the lower-case form, which is why `checkCode` lowers its input. The
    // clear codes exist only in the returned list, so the caller must show them now.
    ctx.db.run("INSERT INTO recovery_codes (user_id, code_hash, used) VALUES (?1, ?2, 0)", userId,
               crypto::sha256Hex(code));
    codes.push_back(std::move(code));
  }
  return codes;
}

nlohmann::json signInOrChallenge(ServerContext &ctx, const std::string &userId, const std::string &email) {
  if (!enabled(ctx, userId)) return accounts::signInReply(ctx, userId);
  const std::string id = crypto::newId();
  const std::string secret = crypto::randomToken();
  const auto now = ctx.clock.nowMs();
  // The code comes from the user's app, so the stored digest is of nothing anyone knows.
  ctx.db.run(
      "INSERT INTO challenges (id, secret_hash, user_id, email, purpose, code_hash, expires, sent) "
      "VALUES (?1, ?2, ?3, ?4, 'authenticator', ?5, ?6, ?7)",
      id, crypto::sha256Hex(secret), userId, email, crypto::sha256Hex(crypto::randomToken()),
      now + kChallengeLifetimeMs, now);
  // The only time the challenge secret is given out; the table keeps its digest, so the client has
  // to send it back with the code.
  return {{"challengeId", id},   {"challengeSecret", secret}, {"purpose", "authenticator"},
          {"email", email},      {"mfaRequired", true},       {"resendAfter", 60}};
}

}  // namespace quvo::server::two_step
