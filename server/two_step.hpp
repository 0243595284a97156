#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Two-step sign-in: time-based one-time passwords (RFC 6238 over HMAC-SHA1, 6 digits, 30 s
// steps) from an authenticator app, and the single-use recovery codes issued with them.
// Recovery codes are stored only as digests.
namespace quvo::server {
struct ServerContext;
}

namespace quvo::server::two_step {

// A fresh 160-bit secret as unpadded upper-case base32 (32 characters).
[[nodiscard]] std::string newSecret();
[[nodiscard]] std::string base32Encode(const std::vector<unsigned char> &bytes);
// Nothing on a character outside the base32 alphabet; padding and case are ignored.
[[nodiscard]] bool base32Decode(std::string_view text, std::vector<unsigned char> &bytes);
// The 6-digit code of `secret` (base32) for the 30-second step `counter`.
[[nodiscard]] std::string totp(const std::string &secret, std::int64_t counter);
// True when `code` is the code of the step at `nowMs` or of the step before or after it.
[[nodiscard]] bool totpMatches(const std::string &secret, const std::string &code, std::int64_t nowMs);

// Authenticator secrets are stored sealed (SecretBox), each bound to the row it is kept in:
// an enrolled one to its account, a pending one to its set-up.
[[nodiscard]] std::string sealForUser(ServerContext &ctx, const std::string &userId, const std::string &secret);
[[nodiscard]] std::string sealForSetup(ServerContext &ctx, const std::string &setupId, const std::string &secret);
[[nodiscard]] std::optional<std::string> openForSetup(ServerContext &ctx, const std::string &setupId,
                                                     const std::string &stored);
// The account's enrolled secret, or nothing.
[[nodiscard]] std::optional<std::string> userSecret(ServerContext &ctx, const std::string &userId);
// Start-up: seals the secrets an earlier build stored in the clear.
void sealClearSecrets(ServerContext &ctx);

[[nodiscard]] bool enabled(ServerContext &ctx, const std::string &userId);
// Checks an app code or an unused recovery code of the user; a recovery code is used up.
[[nodiscard]] bool checkCode(ServerContext &ctx, const std::string &userId, const std::string &code);
// Eight new recovery codes (24 hex digits each) replacing the user's earlier ones.
[[nodiscard]] std::vector<std::string> issueRecoveryCodes(ServerContext &ctx, const std::string &userId);

// The answer that ends a first sign-in step: the sign-in reply, or the authenticator
// challenge when the account has two-step sign-in on.
[[nodiscard]] nlohmann::json signInOrChallenge(ServerContext &ctx, const std::string &userId,
                                               const std::string &email);

}  // namespace quvo::server::two_step
