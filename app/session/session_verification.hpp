#pragma once
// The security code of one session and the pins of its connection keys.
//
// The code binds the session id, the DTLS fingerprints both ends announce in their session
// descriptions and one nonce from each side. The host commits to its nonce before its first
// offer; the viewer reveals its nonce after answering; the host then reveals its own, which
// the viewer checks against the commitment. Each side derives the same six digits only when
// nobody replaced a description or a nonce on the way. A `SessionVerification` lives for the
// whole session and is never reset, so the code stays the same across reconnections.
//
// `ConnectionPin` keeps the first fingerprint of each end: every later offer or answer (ICE
// restart, renegotiation) must carry the same keys. Sessions without a security code (anytime
// access) are pinned all the same.

#include <optional>
#include <string>
#include <string_view>

#include "app/session/verification_failure.hpp"

namespace quvo::text {
class Random;
}

namespace quvo::app {

// The one fingerprint of a session description, "algorithm VALUE" (algorithm in lower case,
// value in upper case); several identical lines count as one. No fingerprint, or different
// ones, fail with "The connection could not be identified.".
[[nodiscard]] std::string sdpFingerprint(std::string_view sdp);

// "ddd ddd" from the session id, both fingerprints and both nonces (host's first each time).
[[nodiscard]] std::string deriveVerificationCode(std::string_view sessionId,
                                                 std::string_view hostFingerprint,
                                                 std::string_view viewerFingerprint,
                                                 std::string_view hostNonce,
                                                 std::string_view viewerNonce);

class SessionVerification {
 public:
  // Draws this side's nonce from `random` (the secure source in the program).
  SessionVerification(bool hosting, std::string sessionId, quvo::text::Random &random);

  [[nodiscard]] bool hosting() const { return hosting_; }
  [[nodiscard]] const std::string &sessionId() const { return sessionId_; }
  [[nodiscard]] const std::string &nonce() const { return nonce_; }
  [[nodiscard]] const std::optional<std::string> &localFingerprint() const {
    return localFingerprint_;
  }
  [[nodiscard]] const std::optional<std::string> &remoteFingerprint() const {
    return remoteFingerprint_;
  }
  [[nodiscard]] const std::optional<std::string> &receivedNonce() const { return receivedNonce_; }
  [[nodiscard]] const std::optional<std::string> &receivedCommitment() const {
    return receivedCommitment_;
  }
  [[nodiscard]] bool nonceSent() const { return nonceSent_; }
  [[nodiscard]] const std::optional<std::string> &code() const { return code_; }
  [[nodiscard]] bool confirmed() const { return confirmed_; }
  // Set once by the host user's confirmation.
  void setConfirmed() { confirmed_ = true; }

  // The commitment to this side's nonce, sent by the host before its first offer.
  [[nodiscard]] std::string commitment() const;

  // Pin the fingerprint of this side's own description, or of the other side's.
  void localDescription(std::string_view sdp);
  void remoteDescription(std::string_view sdp);
  // The host's commitment (viewer only); the same one again changes nothing.
  void peerCommitment(const std::string &commitment);
  // The other side's nonce: checked (against the commitment on the viewer), then the code is
  // derived once both descriptions are known.
  void peerNonce(const std::string &nonce);
  // This side's nonce, once, when this side may reveal it; nothing otherwise.
  [[nodiscard]] std::optional<std::string> takeNonce();

  // SHA-256 of "quvo-sas-commit-v1\n" + nonce, in lower-case hex.
  [[nodiscard]] static std::string _commit(std::string_view nonce);
  // 32 random bytes as 64 lower-case hex digits.
  [[nodiscard]] static std::string _randomHex(quvo::text::Random &random);

 private:
  void _derive();
  static void _pin(std::optional<std::string> &current, const std::string &fingerprint);

  bool hosting_;
  std::string sessionId_;
  std::string nonce_;
  std::optional<std::string> localFingerprint_;
  std::optional<std::string> remoteFingerprint_;
  std::optional<std::string> receivedNonce_;
  std::optional<std::string> receivedCommitment_;
  bool nonceSent_ = false;
  std::optional<std::string> code_;
  bool confirmed_ = false;
};

// The first fingerprint seen for each end of the main peer connection.
class ConnectionPin {
 public:
  // Each gives the description's fingerprint back, storing it on first use and failing with
  // "The connection keys changed during the session." when it differs from the stored one.
  std::string local(std::string_view sdp);
  std::string remote(std::string_view sdp);

  [[nodiscard]] const std::optional<std::string> &localFingerprint() const {
    return localFingerprint_;
  }
  [[nodiscard]] const std::optional<std::string> &remoteFingerprint() const {
    return remoteFingerprint_;
  }

 private:
  static std::string _checked(std::optional<std::string> &current, std::string_view sdp);

  std::optional<std::string> localFingerprint_;
  std::optional<std::string> remoteFingerprint_;
};

}  // namespace quvo::app
