// Connection life: a vanished peer, a cut path healed by an ICE restart, thread checks.

#include <gtest/gtest.h>

#include <thread>

#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc::testing {
namespace {

using async::Millis;

struct Chatting {
  HeavyTestLock lock;  // liveness is measured in seconds of silence
  PeerPair pair;
  DataChannelPtr local, remote;
  std::vector<std::string> atA, atB;
  explicit Chatting(std::vector<std::string> addresses = {"127.0.0.1"}) : pair(addresses) {
    local = pair.a->createDataChannel("quvo", DataChannelInit{true, {}, {}, "sctp"});
    pair.negotiate();
    EXPECT_TRUE(pair.waitConnected());
    EXPECT_TRUE(async::runUntil(
        [&] { return !pair.incomingB.empty() && local->state() == DataChannelState::Open; },
        Millis(5000)));
    remote = pair.incomingB.empty() ? nullptr : pair.incomingB[0];
    local->setOnText([this](const std::string &t) { atA.push_back(t); });
    if (remote) {
      remote->setOnText([this](const std::string &t) { atB.push_back(t); });
    }
  }
  bool roundTrip(const std::string &text, Millis limit = Millis(5000)) {
    const auto a = atA.size(), b = atB.size();
    if (!local->sendText(text) || !remote->sendText(text)) {
      return false;
    }
    return async::runUntil([&] { return atA.size() > a && atB.size() > b; }, limit) &&
           atA.back() == text && atB.back() == text;
  }
};

TEST(Connection, VanishedPeerIsNoticedWithinSeconds) {
  Chatting c;
  ASSERT_TRUE(c.remote);
  ASSERT_TRUE(c.roundTrip("{\"type\":\"ping\"}"));
  // Let a marker go both ways, so each side knows the other speaks it.
  ASSERT_TRUE(async::runUntil([] { return false; }, Millis(1200)) || true);
  const gint64 start = g_get_monotonic_time();
  c.pair.b->testSilence(true);
  c.pair.b->close();  // gone without a word: no session end, no data
  ASSERT_TRUE(async::runUntil(
      [&] { return c.pair.a->connectionState() == PeerConnectionState::Disconnected ||
                   c.pair.a->connectionState() == PeerConnectionState::Failed; },
      Millis(8000)));
  const double seconds = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  EXPECT_LT(seconds, 6.0);
  EXPECT_NE(std::find(c.pair.statesA.begin(), c.pair.statesA.end(),
                      PeerConnectionState::Disconnected),
            c.pair.statesA.end());
}

TEST(Connection, IceRestartHealsACutPathOnTheSameConnection) {
  // Two addresses per side give ICE a second path once the first one is blocked.
  Chatting c({"127.0.0.1", "127.0.0.2"});
  ASSERT_TRUE(c.remote);
  ASSERT_TRUE(c.roundTrip("before"));
  ASSERT_TRUE(async::runUntil([] { return false; }, Millis(1200)) || true);
  const auto before = sdp::iceCredentials(c.pair.a->localDescription()->sdp);

  ASSERT_TRUE(c.pair.a->testBlockSelectedPath());
  ASSERT_TRUE(async::runUntil(
      [&] { return c.pair.a->connectionState() == PeerConnectionState::Disconnected; },
      Millis(8000)));

  c.pair.negotiate(true);
  const auto after = sdp::iceCredentials(c.pair.a->localDescription()->sdp);
  ASSERT_TRUE(before && after);
  EXPECT_NE(before->ufrag, after->ufrag);
  EXPECT_NE(sdp::iceCredentials(c.pair.b->localDescription()->sdp)->ufrag, before->ufrag);
  ASSERT_TRUE(c.pair.waitConnected(Millis(15000)));
  // The same channel carries messages again: the session survived.
  EXPECT_TRUE(c.roundTrip("after", Millis(10000)));
  EXPECT_EQ(c.pair.incomingB.size(), 1u);
  c.pair.a->testUnblockPaths();
}

TEST(Connection, RejectsBadDescriptionsAndCandidates) {
  PeerPair pair;
  EXPECT_THROW(run(pair.a->setRemoteDescription({SdpType::Offer, "not sdp"})),
               std::invalid_argument);
  pair.a->createDataChannel("quvo");
  pair.negotiate();
  EXPECT_THROW(run(pair.a->addIceCandidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host",
                                            std::string("nope"), std::nullopt})),
               std::invalid_argument);
  EXPECT_THROW(run(pair.a->addIceCandidate({"garbage", std::nullopt, 0})), std::invalid_argument);
  // An empty candidate marks the end of candidates and is accepted.
  run(pair.a->addIceCandidate({"", std::nullopt, 0}));
}

TEST(ConnectionDeathTest, ObjectsRefuseOtherThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setStrictThreadChecks(true);
        auto stream = MediaStream::create("s");
        std::thread([&] { stream->stop(); }).join();
      },
      "off the main thread");
}

}  // namespace
}  // namespace quvo::webrtc::testing
