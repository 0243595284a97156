// Data channels between two real peers over loopback.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "platform/webrtc/tests/peer_pair.hpp"

namespace quvo::webrtc::testing {
namespace {

using async::Millis;

// Runs two connected peers through text in both directions, a hashed 10 MiB transfer, a send queue
// filled until it refuses, and a close seen from the far side. Each test builds a Connected, which
// negotiates the pair and leaves the channel's two ends in local and remote. Callbacks set on
// those ends write to locals of the test, and async::runUntil turns the loop until they change or
// the time limit passes. sha256 finalises the context it is given, so a context must not be
// updated afterwards.
std::string sha256(EVP_MD_CTX *ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

struct Connected {
  PeerPair pair;
  DataChannelPtr local, remote;
  // The EXPECT checks here do not stop the test. After a timeout remote can stay null, so each
  // test asserts it before using it.
  explicit Connected(const std::string &label = "quvo") {
    DataChannelInit init;
    init.protocol = "sctp";
    // Created before negotiating, so the first offer already has a data section for the channel to
    // open on.
    local = pair.a->createDataChannel(label, init);
    pair.negotiate();
    EXPECT_TRUE(pair.waitConnected());
    EXPECT_TRUE(async::runUntil(
        [&] {
          // The emptiness check comes first because incomingB[0] is read only once B has been told
          // of the channel.
          return !pair.incomingB.empty() && local->state() == DataChannelState::Open &&
                 pair.incomingB[0]->state() == DataChannelState::Open;
        },
        Millis(10000)));
    if (!pair.incomingB.empty()) {
      remote = pair.incomingB[0];
    }
  }
};

TEST(DataChannel, QuvoChannelCarriesJsonBothWays) {
  Connected c;
  ASSERT_TRUE(c.remote);
  EXPECT_EQ(c.remote->label(), "quvo");
  EXPECT_EQ(c.remote->protocol(), "sctp");
  EXPECT_TRUE(c.remote->ordered());
  EXPECT_FALSE(c.remote->negotiated());

  std::vector<std::string> atB, atA;
  c.remote->setOnText([&](const std::string &t) { atB.push_back(t); });
  c.local->setOnText([&](const std::string &t) { atA.push_back(t); });
  const std::string hello = R"({"type":"viewer.capabilities","files":true})";
  const std::string reply = R"({"type":"quality.state","value":"Auto","effective":"High detail"})";
  ASSERT_TRUE(c.local->sendText(hello));
  ASSERT_TRUE(async::runUntil([&] { return atB.size() == 1; }, Millis(5000)));
  ASSERT_TRUE(c.remote->sendText(reply));
  ASSERT_TRUE(async::runUntil([&] { return atA.size() == 1; }, Millis(5000)));
  EXPECT_EQ(atB[0], hello);
  EXPECT_EQ(atA[0], reply);

  // Order holds for a burst, and counters show in the statistics.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(c.local->sendText("{\"n\":" + std::to_string(i) + "}"));
  }
  ASSERT_TRUE(async::runUntil([&] { return atB.size() == 201; }, Millis(5000)));
  // atB[0] is still the hello message, so burst message i sits at i + 1, and 1 + 200 gives the 201
  // awaited above.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(atB[i + 1], "{\"n\":" + std::to_string(i) + "}");
  }
  // The condition is never true, so this simply keeps the loop turning for the full 1200 ms.
  async::runUntil([] { return false; }, Millis(1200));  // a liveness echo measures the path
  auto stats = run(c.pair.a->getStats());
  bool found = false, pair = false;
  for (auto &r : stats) {
    if (r.type == "data-channel" && r.text("label") == "quvo") {
      found = true;
      EXPECT_EQ(r.number("messagesSent"), 201.0);
      EXPECT_EQ(r.number("messagesReceived"), 1.0);
    }
    if (r.type == "candidate-pair" && r.text("state") == "succeeded" &&
        r.flag("nominated") == true) {
      pair = true;
      ASSERT_TRUE(r.number("currentRoundTripTime"));
      EXPECT_GE(*r.number("currentRoundTripTime"), 0.0);
      EXPECT_LT(*r.number("currentRoundTripTime"), 1.0);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(pair);
}

// Sends `total` bytes in 64 KiB pieces, never letting more than `highWater` wait in the queue.
async::Task<std::size_t> sendAll(DataChannelPtr channel, std::size_t total, std::size_t highWater,
                                 EVP_MD_CTX *hash, std::size_t *peak) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(42);
  std::vector<std::uint8_t> piece(64 * 1024);
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t n = std::min(piece.size(), total - sent);
    for (std::size_t i = 0; i < n; i += 4) {
      const auto v = random();
      // Each draw gives 32 random bits, so four bytes are filled per step. The min keeps the last
      // copy inside the piece: for n = 10 the copies are 4, 4 and 2 bytes.
      std::memcpy(piece.data() + i, &v, std::min<std::size_t>(4, n - i));
    }
    // The new piece is counted before it is queued. With a 1 MiB mark, 960 KiB waiting plus 64 KiB
    // just fits, while 1 MiB waiting plus 64 KiB suspends until half the mark. Waiting for half
    // rather than for room for one piece lets several pieces follow each wake-up.
    if (channel->bufferedAmount() + n > highWater) {
      if (!co_await channel->drained(highWater / 2)) {
        throw std::runtime_error("channel closed while sending");
      }
    }
    if (!channel->sendBinary({piece.data(), n})) {
      throw std::runtime_error("send refused");
    }
    *peak = std::max(*peak, channel->bufferedAmount());
    // Hashed only after the channel has accepted the piece, so the digest covers exactly what was
    // handed over, in order.
    EVP_DigestUpdate(hash, piece.data(), n);
    sent += n;
  }
  co_await channel->sent();
  co_return sent;
}

TEST(DataChannel, TenMegabytesArriveIntactUnderBackPressure) {
  Connected c("quvo-file-0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(c.remote);
  constexpr std::size_t kTotal = 10 * 1024 * 1024;
  constexpr std::size_t kHighWater = 1024 * 1024;
  EVP_MD_CTX *sendHash = EVP_MD_CTX_new();
  EVP_MD_CTX *recvHash = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sendHash, EVP_sha256(), nullptr);
  EVP_DigestInit_ex(recvHash, EVP_sha256(), nullptr);
  std::size_t received = 0, pieces = 0;
  c.remote->setOnBinary([&](const std::vector<std::uint8_t> &bytes) {
    // Hashing in arrival order means a lost, repeated or swapped message changes the digest, even
    // when the byte count still matches.
    EVP_DigestUpdate(recvHash, bytes.data(), bytes.size());
    received += bytes.size();
    ++pieces;
  });
  std::size_t peak = 0;
  const auto sent = run(sendAll(c.local, kTotal, kHighWater, sendHash, &peak), Millis(60000));
  // The end of sendAll speaks only for the sending side, so arrival at B is awaited separately.
  ASSERT_TRUE(async::runUntil([&] { return received >= kTotal; }, Millis(20000)));
  EXPECT_EQ(sent, kTotal);
  EXPECT_EQ(received, kTotal);
  // 10 MiB in 64 KiB pieces is 160 messages; a different count would mean that message boundaries
  // were not kept.
  EXPECT_EQ(pieces, kTotal / (64 * 1024));
  EXPECT_EQ(sha256(sendHash), sha256(recvHash));
  // The queue never grew past the chosen mark (one piece of slack for the last send).
  EXPECT_LE(peak, kHighWater);
  EXPECT_GT(peak, 0u);
  EVP_MD_CTX_free(sendHash);
  EVP_MD_CTX_free(recvHash);
}

TEST(DataChannel, QueueRefusesPastItsCapAndSignalsLow) {
  Connected c;
  ASSERT_TRUE(c.remote);
  std::vector<std::uint8_t> piece(64 * 1024, 7);  // the largest message SCTP takes here
  int lows = 0;
  c.local->setBufferedAmountLowThreshold(512 * 1024);
  c.local->setOnBufferedAmountLow([&] { ++lows; });
  std::size_t accepted = 0;
  // The loop does not turn between sends, so pieces pile up until sendBinary returns false. The
  // limit of 4000 pieces, 250 MiB, ends the test if that never happens.
  while (c.local->sendBinary(piece)) {
    ++accepted;
    ASSERT_LE(c.local->bufferedAmount(), DataChannel::kMaxBufferedAmount);
    ASSERT_LT(accepted, 4000u) << "the queue was never refused";
  }
  EXPECT_GT(accepted, 4u);
  EXPECT_TRUE(run(c.local->drained(512 * 1024), Millis(30000)));
  // The low callback gets its own wait, so the test does not depend on whether it runs before or
  // after drained completes.
  ASSERT_TRUE(async::runUntil([&] { return lows > 0; }, Millis(5000)));
  EXPECT_TRUE(run(c.local->sent(), Millis(30000)));
  EXPECT_EQ(c.local->bufferedAmount(), 0u);
}

TEST(DataChannel, ClosingEndsTheOtherSideAndFailsSends) {
  Connected c;
  ASSERT_TRUE(c.remote);
  bool closed = false;
  c.remote->setOnClose([&] { closed = true; });
  c.local->close();
  ASSERT_TRUE(async::runUntil([&] { return closed; }, Millis(5000)));
  EXPECT_EQ(c.remote->state(), DataChannelState::Closed);
  EXPECT_FALSE(c.remote->sendText("{}"));
  // On a closed channel sent() must finish with false rather than leave its caller waiting.
  EXPECT_FALSE(run(c.remote->sent()));
}

}  // namespace
}  // namespace quvo::webrtc::testing
