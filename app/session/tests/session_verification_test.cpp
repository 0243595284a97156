/*
 * Checks how two ends of a session arrive at the same short security code, and how they refuse
 * input that does not fit. Fixed vectors pin the commitment and the code derivation, a table
 * covers reading a fingerprint out of an SDP, and a full exchange runs a host and a viewer against
 * each other. The last tests feed wrong, repeated and changed values, where the order of calls
 * matters because each object remembers what it has accepted. Failures are compared by their user
 * message, so a changed text breaks these tests as well.
 */
#include "app/session/session_verification.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/seeded_random.hpp"

namespace quvo::app {
namespace {

// Nonces are 64 characters of lower-case hex; the tests below show 63, 65 and upper-case letters
// being refused.
const std::string kZeros(64, '0');
const std::string kOnes(64, '1');

// Puts the given lines inside the media section. The caller supplies their line endings, which
// lets a case leave one out or break a line in the middle.
std::string sdpWith(const std::string &fingerprintLines) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" +
         fingerprintLines + "a=setup:actpass\r\n";
}

// Returns the failure's message so a test can tell one refusal from another. A call that does not
// throw gives "no failure", which matches no expected message, and other exception types pass
// through and fail the test.
std::string failureOf(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const VerificationFailure &failure) {
    return failure.message();
  }
  return "no failure";
}

// Literal results catch a change in the derivation that both ends would share; the exchange test
// further down would still pass, since its two sides would change together.
TEST(SessionVerification, CommitmentAndCodeMatchTheSharedVectors) {
  EXPECT_EQ(SessionVerification::_commit(kZeros),
            "cbbb7244374968c3718c16b5e0573371a7ac25f5d720f7882c7c966007673383");
  EXPECT_EQ(deriveVerificationCode("sess-1", "sha-256 AA:BB", "sha-256 CC:DD", kZeros, kOnes),
            "995 781");
}

TEST(SessionVerification, EveryInputChangesTheCode) {
  const std::string base =
      deriveVerificationCode("sess-1", "sha-256 AA:BB", "sha-256 CC:DD", kZeros, kOnes);
  EXPECT_NE(deriveVerificationCode("sess-2", "sha-256 AA:BB", "sha-256 CC:DD", kZeros, kOnes),
            base);
  EXPECT_NE(deriveVerificationCode("sess-1", "sha-256 AA:BC", "sha-256 CC:DD", kZeros, kOnes),
            base);
  EXPECT_NE(deriveVerificationCode("sess-1", "sha-256 AA:BB", "sha-256 CC:DE", kZeros, kOnes),
            base);
  // Swapping the two nonces must matter too: the code depends on which side a nonce came from, not
  // just on the pair.
  EXPECT_NE(deriveVerificationCode("sess-1", "sha-256 AA:BB", "sha-256 CC:DD", kOnes, kZeros),
            base);
}

TEST(SessionVerification, CodeKeepsLeadingZeros) {
  // Search for inputs whose code starts with zeros, so the padding is exercised for real.
  bool sawLeadingZero = false;
  // If codes are spread evenly, about one in 100 starts with two zeros, so 5000 tries are ample.
  // The inputs are fixed, so each run searches the same codes.
  for (int i = 0; i < 5000 && !sawLeadingZero; ++i) {
    const std::string code =
        deriveVerificationCode("s" + std::to_string(i), "a", "b", kZeros, kOnes);
    // The shape is three digits, a space and three digits, as in "995 781". These are ASSERTs
    // because the lines below index into the string.
    ASSERT_EQ(code.size(), 7u);
    ASSERT_EQ(code[3], ' ');
    sawLeadingZero = code[0] == '0' && code[1] == '0';
  }
  EXPECT_TRUE(sawLeadingZero);
}

TEST(SdpFingerprint, Cases) {
  struct Case {
    const char *name;
    std::string sdp;
    std::string expected;
  };
  // `expected` holds either the normalised fingerprint, with the algorithm in lower case and the
  // value in upper case, or the failure message. Repeats that are equal after normalising count as
  // one, while two different ones are refused. The entries of 1 << 20 characters show that an
  // oversized fingerprint line is refused even beside a good one, but an oversized line of another
  // kind is ignored.
  const Case cases[] = {
      {"one line, normalised case", sdpWith("a=fingerprint:SHA-256 ab:cd:ef\r\n"),
       "sha-256 AB:CD:EF"},
      {"same line in two media sections",
       sdpWith("a=fingerprint:sha-256 AB:CD\r\n") + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n" +
           "a=fingerprint:sha-256 ab:cd\r\n",
       "sha-256 AB:CD"},
      {"trailing blanks", sdpWith("a=fingerprint:sha-256 AB:CD  \r\n"), "sha-256 AB:CD"},
      {"two different fingerprints",
       sdpWith("a=fingerprint:sha-256 AB:CD\r\na=fingerprint:sha-256 AB:CE\r\n"),
       "The connection could not be identified."},
      {"none", sdpWith(""), "The connection could not be identified."},
      {"not at a line start", sdpWith(" a=fingerprint:sha-256 AB:CD\r\n"),
       "The connection could not be identified."},
      {"extra word", sdpWith("a=fingerprint:sha-256 AB:CD extra\r\n"),
       "The connection could not be identified."},
      {"line feeds alone, a tab between the words", "v=0\na=fingerprint:sha-256\tAB:CD\n",
       "sha-256 AB:CD"},
      {"last line without an ending", "v=0\r\na=fingerprint:sha-256 AB:CD", "sha-256 AB:CD"},
      {"value on the next line", sdpWith("a=fingerprint:sha-256\r\nAB:CD\r\n"),
       "The connection could not be identified."},
      {"a megabyte fingerprint value",
       sdpWith("a=fingerprint:sha-256 " + std::string(1 << 20, 'A') + "\r\n"),
       "The connection could not be identified."},
      {"a megabyte algorithm name beside a good line",
       sdpWith("a=fingerprint:sha-256 AB:CD\r\na=fingerprint:" + std::string(1 << 20, 's') +
               " AB:CD\r\n"),
       "The connection could not be identified."},
      {"a megabyte of blanks", sdpWith("a=fingerprint:sha-256" + std::string(1 << 20, ' ') + "AB:CD\r\n"),
       "sha-256 AB:CD"},
      {"a megabyte line that is no fingerprint beside a good one",
       sdpWith("a=fingerprint:sha-256 AB:CD\r\na=" + std::string(1 << 20, 'x') + "\r\n"),
       "sha-256 AB:CD"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    try {
      got = sdpFingerprint(c.sdp);
    } catch (const VerificationFailure &failure) {
      got = failure.message();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The whole exchange between a host and a viewer, as the two engines run it.
TEST(SessionVerification, BothSidesDeriveTheSameCode) {
  // Different seeds give the two sides different nonces, and fixed ones make the run repeatable.
  text::SeededRandom hostRandom(1), viewerRandom(2);
  SessionVerification host(true, "sess-9", hostRandom);
  SessionVerification viewer(false, "sess-9", viewerRandom);
  const std::string offer = sdpWith("a=fingerprint:sha-256 11:22\r\n");
  const std::string answer = sdpWith("a=fingerprint:sha-256 33:44\r\n");

  // The commitment comes first: it binds the host to its nonce before it has seen the viewer's, so
  // it cannot pick one to suit.
  viewer.peerCommitment(host.commitment());
  host.localDescription(offer);
  viewer.remoteDescription(offer);
  viewer.localDescription(answer);
  EXPECT_FALSE(host.takeNonce());  // the host waits for the viewer's nonce and answer
  auto viewerNonce = viewer.takeNonce();
  ASSERT_TRUE(viewerNonce);
  EXPECT_FALSE(viewer.takeNonce());  // revealed once
  host.remoteDescription(answer);
  // With the answer and the viewer's nonce both in, the host may reveal its own, which the viewer
  // then checks against the commitment it was given at the start.
  host.peerNonce(*viewerNonce);
  auto hostNonce = host.takeNonce();
  ASSERT_TRUE(hostNonce);
  viewer.peerNonce(*hostNonce);
  ASSERT_TRUE(host.code());
  EXPECT_EQ(host.code(), viewer.code());
  // The arguments go by role, not by local and remote: offer before answer, host nonce before
  // viewer nonce. That is how both sides get the same code from mirrored views.
  EXPECT_EQ(*host.code(), deriveVerificationCode("sess-9", "sha-256 11:22", "sha-256 33:44",
                                                 host.nonce(), viewer.nonce()));
  // Repeats after a resume change nothing.
  viewer.peerCommitment(host.commitment());
  viewer.peerNonce(*hostNonce);
  host.peerNonce(*viewerNonce);
  EXPECT_EQ(host.code(), viewer.code());
}

TEST(SessionVerification, RefusesBadValues) {
  text::SeededRandom random(3);
  SessionVerification host(true, "s", random);
  SessionVerification viewer(false, "s", random);
  // A second host drawing from the same random stream, so its nonce and commitment differ from
  // those of `host`.
  SessionVerification other(true, "s", random);
  const std::string unverified = "The connection could not be verified.";
  // A commitment travels from host to viewer, so a host refuses to be given one.
  EXPECT_EQ(failureOf([&] { host.peerCommitment(other.commitment()); }), unverified);
  EXPECT_EQ(failureOf([&] { viewer.peerCommitment(std::string(64, 'A')); }), unverified);
  EXPECT_EQ(failureOf([&] { viewer.peerNonce(std::string(63, '0')); }), unverified);
  EXPECT_EQ(failureOf([&] { viewer.peerNonce(std::string(65, '0')); }), unverified);
  EXPECT_EQ(failureOf([&] { viewer.peerNonce(std::string(64, 'A')); }), unverified);
  // A viewer without a commitment, or with one that does not match.
  EXPECT_EQ(failureOf([&] { viewer.peerNonce(other.nonce()); }),
            "The other device could not prove its identity.");
  // Accepted although the viewer has just refused several values: a refusal leaves no state
  // behind.
  viewer.peerCommitment(other.commitment());
  EXPECT_EQ(failureOf([&] { viewer.peerCommitment(host.commitment()); }), unverified);
  // This nonce belongs to the commitment refused one step earlier. Its failure shows that the
  // first commitment was kept and not replaced.
  EXPECT_EQ(failureOf([&] { viewer.peerNonce(host.nonce()); }),
            "The other device could not prove its identity.");
  // The matching nonce still works after a wrong one. Once it is accepted, a different nonce is
  // refused as a changed value, with the other message.
  viewer.peerNonce(other.nonce());
  EXPECT_EQ(failureOf([&] { viewer.peerNonce(host.nonce()); }), unverified);
  // The host checks no commitment, but a second, different nonce still fails.
  host.peerNonce(kZeros);
  EXPECT_EQ(failureOf([&] { host.peerNonce(kOnes); }), unverified);
}

// The two ends are pinned separately: `first` is accepted as local, yet fails as remote because
// that end already holds 99:99.
TEST(ConnectionPin, KeepsTheFirstKeysOfEachEnd) {
  ConnectionPin pin;
  const std::string first = sdpWith("a=fingerprint:sha-256 11:22\r\n");
  const std::string other = sdpWith("a=fingerprint:sha-256 99:99\r\n");
  EXPECT_EQ(pin.local(first), "sha-256 11:22");
  EXPECT_EQ(pin.remote(other), "sha-256 99:99");
  EXPECT_EQ(pin.local(first), "sha-256 11:22");  // an ICE restart with the same certificate
  EXPECT_EQ(failureOf([&] { (void)pin.local(other); }),
            "The connection keys changed during the session.");
  EXPECT_EQ(failureOf([&] { (void)pin.remote(first); }),
            "The connection keys changed during the session.");
}

}  // namespace
}  // namespace quvo::app
