/*
 * Reduces each end's session description to one normalised fingerprint, holds it fixed for the
 * session, and hashes both fingerprints with the session id and two nonces into a short code for
 * people to compare. Descriptions, the host's commitment and the peer's nonce are stored as they
 * arrive, and takeNonce decides when this side's nonce may go out. The code is computed from
 * peerNonce and takeNonce, not when a description is pinned, so both descriptions have to be in
 * place by the later of those two calls. A broken rule throws VerificationFailure with a sentence
 * that names the kind of failure.
 */
#include "app/session/session_verification.hpp"

#include <glib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "platform/text/random.hpp"

namespace quvo::app {
namespace {

constexpr const char *kUnidentified = "The connection could not be identified.";
constexpr const char *kKeysChanged = "The connection keys changed during the session.";
constexpr const char *kUnverified = "The connection could not be verified.";
constexpr const char *kNoProof = "The other device could not prove its identity.";

std::array<std::uint8_t, 32> sha256(std::string_view text) {
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar *>(text.data()),
                    static_cast<gssize>(text.size()));
  std::array<std::uint8_t, 32> digest{};
  // GLib reads this as the buffer's capacity and writes back the digest's length, so it has to
  // start at 32.
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  return digest;
}

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// Exactly 64 lower-case hexadecimal digits.
bool isHex64(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The ASCII conversion ignores the locale, so both ends normalise a fingerprint to the same bytes.
std::string lower(std::string text) {
  for (char &c : text) {
    c = g_ascii_tolower(c);
  }
  return text;
}

std::string upper(std::string text) {
  for (char &c : text) {
    c = g_ascii_toupper(c);
  }
  return text;
}

// Blanks within a line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// No digest in use has a longer name, and SHA-512 written out is 191 characters; anything
// much longer is not a certificate fingerprint.
constexpr std::size_t kMaxAlgorithmChars = 32;
constexpr std::size_t kMaxValueChars = 256;

// The views point into the parsed text and are valid only as long as that text is. With neither
// algorithm nor unreadable set, the line is something else and is ignored.
struct FingerprintLine {
  std::optional<std::string_view> algorithm;  // set when the line is a fingerprint line
  std::string_view value;
  bool unreadable = false;  // a fingerprint line with words longer than any real one
};

FingerprintLine fingerprintLine(std::string_view line) {
  static constexpr std::string_view kPrefix = "a=fingerprint:";
  FingerprintLine out;
  if (!line.starts_with(kPrefix)) {
    return out;
  }
  std::size_t at = kPrefix.size();
  // word and blanks move the shared cursor, so the order in which they are called is the grammar
  // of the line.
  auto word = [&]() {
    const std::size_t from = at;
    while (at < line.size() && !isBlank(line[at])) {
      ++at;
    }
    return line.substr(from, at - from);
  };
  auto blanks = [&]() {
    const std::size_t from = at;
    while (at < line.size() && isBlank(line[at])) {
      ++at;
    }
    return at - from;
  };
  const std::string_view algorithm = word();
  if (algorithm.empty() || blanks() == 0) {
    return out;
  }
  const std::string_view value = word();
  blanks();
  // A third word leaves the cursor short of the end, and the line is then not taken as a
  // fingerprint.
  if (value.empty() || at != line.size()) {
    return out;
  }
  // Length is judged after shape: a malformed long line is ignored, while a well-formed one with
  // an oversized word makes the whole description fail.
  if (algorithm.size() > kMaxAlgorithmChars || value.size() > kMaxValueChars) {
    out.unreadable = true;
    return out;
  }
  out.algorithm = algorithm;
  out.value = value;
  return out;
}

}  // namespace

std::string sdpFingerprint(std::string_view sdp) {
  // One pass over the text, line by line: "a=fingerprint:", a word, blanks, a word, and only
  // blanks after it. A line ends at a carriage return or a line feed.
  std::set<std::string> found;
  std::size_t start = 0;
  // Two different fingerprints already decide the failure, so the scan stops there. After the last
  // line start is size + 1, which ends the loop even for empty text.
  while (start <= sdp.size() && found.size() < 2) {
    std::size_t end = sdp.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      end = sdp.size();
    }
    const auto line = fingerprintLine(sdp.substr(start, end - start));
    if (line.unreadable) {
      throw VerificationFailure(kUnidentified);
    }
    if (line.algorithm) {
      // Case is levelled before the set compares, so "SHA-256 ab:cd" and "sha-256 AB:CD" count as
      // one entry.
      found.insert(lower(std::string(*line.algorithm)) + " " + upper(std::string(line.value)));
    }
    start = end + 1;
  }
  if (found.size() != 1) {
    throw VerificationFailure(kUnidentified);
  }
  return *found.begin();
}

std::string deriveVerificationCode(std::string_view sessionId, std::string_view hostFingerprint,
                                   std::string_view viewerFingerprint, std::string_view hostNonce,
                                   std::string_view viewerNonce) {
  std::string input = "quvo-sas-v1";
  // The line feed keeps neighbouring parts apart; without it "ab" then "c" would hash like "a"
  // then "bc".
  for (std::string_view part :
       {sessionId, hostFingerprint, viewerFingerprint, hostNonce, viewerNonce}) {
    input += '\n';
    input += part;
  }
  const auto digest = sha256(input);
  const std::uint32_t number = (std::uint32_t(digest[0]) << 24) |
                               (std::uint32_t(digest[1]) << 16) |
                               (std::uint32_t(digest[2]) << 8) | std::uint32_t(digest[3]);
  char digits[8];
  // Zero padding keeps six digits, which the split below relies on: a remainder of 1234 becomes
  // "001234" and then "001 234". The buffer holds the digits and the terminating null.
  g_snprintf(digits, sizeof digits, "%06u", number % 1000000u);
  return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

SessionVerification::SessionVerification(bool hosting, std::string sessionId,
                                         quvo::text::Random &random)
    : hosting_(hosting), sessionId_(std::move(sessionId)), nonce_(_randomHex(random)) {}

std::string SessionVerification::commitment() const { return _commit(nonce_); }

// The hash covers the nonce's hex text, not its 32 raw bytes, and the leading label differs from
// the one used for the code. Both ends have to build this input identically or the viewer's check
// fails.
std::string SessionVerification::_commit(std::string_view nonce) {
  std::string input = "quvo-sas-commit-v1\n";
  input += nonce;
  const auto digest = sha256(input);
  return hexOf(digest);
}

std::string SessionVerification::_randomHex(quvo::text::Random &random) {
  std::array<std::uint8_t, 32> bytes{};
  random.fill(bytes);
  return hexOf(bytes);
}

// The first fingerprint is stored, an equal one passes, and a different one throws with the stored
// value left as it was.
void SessionVerification::_pin(std::optional<std::string> &current,
                               const std::string &fingerprint) {
  if (current && *current != fingerprint) {
    throw VerificationFailure(kKeysChanged);
  }
  current = fingerprint;
}

void SessionVerification::localDescription(std::string_view sdp) {
  _pin(localFingerprint_, sdpFingerprint(sdp));
}

void SessionVerification::remoteDescription(std::string_view sdp) {
  _pin(remoteFingerprint_, sdpFingerprint(sdp));
}

// A host refuses any commitment, since it is the side that makes one. A second, different
// commitment is refused too; otherwise the host could change its nonce after seeing the viewer's.
void SessionVerification::peerCommitment(const std::string &commitment) {
  if (hosting_ || !isHex64(commitment) ||
      (receivedCommitment_ && *receivedCommitment_ != commitment)) {
    throw VerificationFailure(kUnverified);
  }
  receivedCommitment_ = commitment;
}

void SessionVerification::peerNonce(const std::string &nonce) {
  if (!isHex64(nonce)) {
    throw VerificationFailure(kUnverified);
  }
  // A repeated message with the same nonce is harmless, but a nonce once accepted cannot be
  // exchanged for another.
  if (receivedNonce_) {
    if (*receivedNonce_ == nonce) {
      return;
    }
    throw VerificationFailure(kUnverified);
  }
  // Only the host commits: the viewer checks the host's nonce against its commitment.
  if (!hosting_ && (!receivedCommitment_ || _commit(nonce) != *receivedCommitment_)) {
    throw VerificationFailure(kNoProof);
  }
  receivedNonce_ = nonce;
  _derive();
}

std::optional<std::string> SessionVerification::takeNonce() {
  if (nonceSent_) {
    return std::nullopt;
  }
  // The viewer reveals first, once it holds the commitment and both descriptions; the host
  // only after the viewer's nonce and answer.
  const bool may = hosting_ ? (receivedNonce_ && remoteFingerprint_)
                            : (receivedCommitment_ && localFingerprint_ && remoteFingerprint_);
  if (!may) {
    return std::nullopt;
  }
  // The flag is set when the nonce is handed out, not when it is delivered. An earlier refusal
  // leaves it clear, so the caller can ask again after the next message.
  nonceSent_ = true;
  _derive();
  return nonce_;
}

// Returns quietly while an input is missing. Running it again gives the same code, because the
// pins and the received nonce cannot change once set.
void SessionVerification::_derive() {
  if (!localFingerprint_ || !remoteFingerprint_ || !receivedNonce_) {
    return;
  }
  // Local and remote swap roles between the two ends; putting the host's values first on both
  // makes the hashed text identical.
  if (hosting_) {
    code_ = deriveVerificationCode(sessionId_, *localFingerprint_, *remoteFingerprint_, nonce_,
                                   *receivedNonce_);
  } else {
    code_ = deriveVerificationCode(sessionId_, *remoteFingerprint_, *localFingerprint_,
                                   *receivedNonce_, nonce_);
  }
}

// Follows the same rule as SessionVerification::_pin, but hands the fingerprint back and needs no
// nonce exchange.
std::string ConnectionPin::_checked(std::optional<std::string> &current, std::string_view sdp) {
  std::string fingerprint = sdpFingerprint(sdp);
  if (current && *current != fingerprint) {
    throw VerificationFailure(kKeysChanged);
  }
  current = fingerprint;
  return fingerprint;
}

std::string ConnectionPin::local(std::string_view sdp) { return _checked(localFingerprint_, sdp); }

std::string ConnectionPin::remote(std::string_view sdp) {
  return _checked(remoteFingerprint_, sdp);
}

}  // namespace quvo::app
