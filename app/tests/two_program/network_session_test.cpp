// Sessions between two real programs over impaired links of the test network: peers that can
// reach each other only through the TURN relay, packet loss in both directions, a narrow
// link, cuts of the whole link shorter and longer than the grace period, and a cut between
// the host and the server alone. Each case counts the pictures the viewer really shows and
// checks that the viewer's clicks land on the host's display.

#include <gtest/gtest.h>

#include <thread>

#include "app/tests/two_program/network_session.hpp"

namespace quvo::app::testing {
namespace {

constexpr const char *kReconnecting = "Reconnecting…";

class RelaySessionTest : public NetworkSessionTest {
 protected:
  RelaySessionTest() { withRelay = true; }
};

TEST_F(RelaySessionTest, PeersApartConnectThroughTheRelay) {
  // The two peers reach only the server's address, where the relay listens too.
  ASSERT_TRUE(lab->setPeersApart(true));
  ASSERT_TRUE(openWatchedSession(false));
  EXPECT_GT(watch->framesPerSecond(3s), 10.0);
  EXPECT_TRUE(clickLands(20s)) << "no click reached the host's display";
  EXPECT_TRUE(detailsShow("Relay connection"));
}

TEST_F(NetworkSessionTest, LossInBothDirectionsKeepsPictureAndInput) {
  ASSERT_TRUE(openWatchedSession(false));
  // Every packet to and from the host has a 2 % chance of being dropped.
  ASSERT_TRUE(lab->setLoss(Node::Host, 2));
  const double fps = watch->framesPerSecond(10s);
  EXPECT_GT(fps, 10.0);
  EXPECT_TRUE(clickLands(20s)) << "no click reached the host's display";
}

TEST_F(NetworkSessionTest, NarrowLinkLowersTheQualityAndThePictureKeepsMoving) {
  // Noise beside the counter: the sender uses all its preset allows.
  ASSERT_TRUE(openWatchedSession(true));
  ASSERT_TRUE(showsSoon(*host, "Automatic · High detail", 10s));
  ASSERT_TRUE(lab->setRate(Node::Host, 4000));
  // Two troubled measurements in a row, 3 s apart, step the preset down; how soon the loss
  // and queueing of the overfull link show in them varies.
  ASSERT_TRUE(goneSoon(*host, "Automatic · High detail", 60s));
  EXPECT_TRUE(showsSoon(*host, "Automatic · Balanced", 1s) ||
              showsSoon(*host, "Automatic · Data saver", 1s));
  const double fps = watch->framesPerSecond(10s);
  EXPECT_GT(fps, 10.0);
  EXPECT_TRUE(detailsShow("Automatic · ")) << "the viewer does not show the lowered quality";
}

TEST_F(NetworkSessionTest, ShortCutReconnectsTheSameSession) {
  ASSERT_TRUE(openWatchedSession(false));
  const auto cutAt = Clock::now();
  ASSERT_TRUE(lab->setCut(Node::Host, true));
  EXPECT_TRUE(showsSoon(*viewer, kReconnecting, 10s));
  EXPECT_TRUE(showsSoon(*host, kReconnecting, 10s));
  // The cut lasts 10 s in all.
  std::this_thread::sleep_until(cutAt + 10s);
  ASSERT_TRUE(lab->setCut(Node::Host, false));
  EXPECT_TRUE(goneSoon(*viewer, kReconnecting, 40s));
  EXPECT_TRUE(goneSoon(*host, kReconnecting, 40s));
  // The same session: neither side ended, the picture moves again and input lands.
  EXPECT_FALSE(viewer->driver().shown().hasText("The connection was lost"));
  EXPECT_TRUE(host->driver().shown().hasText("Can use your mouse and keyboard"));
  EXPECT_TRUE(watch->moving(20s)) << "the picture did not come back";
  EXPECT_GT(watch->framesPerSecond(3s), 10.0);
  EXPECT_TRUE(clickLands(20s)) << "no click reached the host's display";
}

class ShortGraceTest : public NetworkSessionTest {
 protected:
  static constexpr int kGraceSeconds = 12;
  ShortGraceTest() { serverOptions = {"--grace", std::to_string(kGraceSeconds)}; }
};

TEST_F(ShortGraceTest, CutPastTheGracePeriodEndsOnBothSides) {
  ASSERT_TRUE(openWatchedSession(false));
  ASSERT_TRUE(lab->setCut(Node::Host, true));
  EXPECT_TRUE(showsSoon(*viewer, kReconnecting, 10s));
  EXPECT_TRUE(showsSoon(*host, kReconnecting, 10s));
  // The host, cut off, gives up when its own grace period runs out; the viewer hears of the
  // end from the server or gives up the same way.
  const auto limit = std::chrono::seconds(kGraceSeconds + 20);
  EXPECT_TRUE(showsSoon(*host, "The connection was lost", limit));
  EXPECT_TRUE(showsSoon(*viewer, "The connection was lost", limit));
  EXPECT_TRUE(showsSoon(*host, "Screen sharing and remote control are stopped.", 1s));
  EXPECT_TRUE(showsSoon(*viewer, "Screen sharing and remote control are stopped.", 1s));
}

TEST_F(NetworkSessionTest, ServerCutWithinTheGracePeriodKeepsTheSession) {
  ASSERT_TRUE(openWatchedSession(false));
  ASSERT_TRUE(lab->setServerCut(Node::Host, true));
  // The peers still reach each other: the picture keeps moving while the host's signalling
  // is gone, until the host notices (its keep-alive goes unanswered) and tries again.
  EXPECT_TRUE(watch->moving(5s));
  EXPECT_TRUE(showsSoon(*host, kReconnecting, 60s));
  EXPECT_GT(watch->framesPerSecond(3s), 10.0);
  ASSERT_TRUE(lab->setServerCut(Node::Host, false));
  EXPECT_TRUE(goneSoon(*host, kReconnecting, 40s));
  EXPECT_FALSE(viewer->driver().shown().hasText("The connection was lost"));
  EXPECT_FALSE(host->driver().shown().hasText("The connection was lost"));
  EXPECT_TRUE(watch->moving(5s));
  EXPECT_TRUE(clickLands(20s)) << "no click reached the host's display";
}

}  // namespace
}  // namespace quvo::app::testing
