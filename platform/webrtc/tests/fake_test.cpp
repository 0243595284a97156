// The in-memory fakes behave like the real facility where tests of the engine rely on it.

#include <gtest/gtest.h>

#include "platform/async/ops.hpp"
#include "platform/webrtc/fake_peer_connection_factory.hpp"
#include "platform/webrtc/fake_track.hpp"

namespace quvo::webrtc {
namespace {

using async::Millis;

// Checks the fakes' contract without a network: a joined pair of channels, then a peer connection
// made by its factory. The channel test goes from refused sends through opening and ordered
// delivery to a close with data still queued. The connection test sets failure switches on the
// fakes and expects the matching exception from the next call.
TEST(FakeDataChannel, DeliversInOrderAfterOpenAndDrains) {
  auto [a, b] = FakeDataChannel::pair("quvo", DataChannelInit{true, {}, {}, "sctp"});
  // Refused before opening and not kept for later: got ends up with just "1" and "22".
  EXPECT_FALSE(a->sendText("early"));
  std::vector<std::string> got;
  b->setOnText([&](const std::string &t) { got.push_back(t); });
  int opened = 0;
  a->setOnOpen([&] { ++opened; });
  b->setOnOpen([&] { ++opened; });
  a->open();
  // One open() opens both ends, and both callbacks have run before it returns, with no turn of the
  // loop.
  EXPECT_EQ(opened, 2);
  ASSERT_TRUE(a->sendText("1"));
  ASSERT_TRUE(a->sendText("22"));
  // One byte plus two; nothing leaves the queue until the loop runs.
  EXPECT_EQ(a->bufferedAmount(), 3u);
  EXPECT_TRUE(async::runUntilComplete(a->sent(), Millis(1000)));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "22"}));
  EXPECT_EQ(b->counters().messagesReceived, 2u);

  // Pausing keeps "held" in the queue, so close() finds it undelivered. sent() must then give
  // false, and got must stay at two messages.
  a->setDeliveryPaused(true);
  ASSERT_TRUE(a->sendText("held"));
  bool closed = false;
  b->setOnClose([&] { closed = true; });
  auto waiting = a->sent();
  a->close();
  EXPECT_FALSE(async::runUntilComplete(std::move(waiting), Millis(1000)));
  ASSERT_TRUE(async::runUntil([&] { return closed; }, Millis(1000)));
  EXPECT_EQ(got.size(), 2u);
}

TEST(FakePeerConnection, RecordsCallsAndRaisesEvents) {
  FakePeerConnectionFactory factory;
  // The factory returns the general interface; the cast reaches the test controls such as
  // rejectCandidates and raiseState.
  auto pc = std::dynamic_pointer_cast<FakePeerConnection>(
      async::runUntilComplete(factory.create(Configuration{}), Millis(1000)));
  ASSERT_TRUE(pc);
  std::vector<PeerConnectionState> states;
  pc->setOnConnectionState([&](PeerConnectionState s) { states.push_back(s); });
  auto offer = async::runUntilComplete(pc->createOffer(OfferOptions{true}), Millis(1000));
  EXPECT_NE(offer.sdp.find("restart"), std::string::npos);
  async::runUntilComplete(pc->setLocalDescription(offer), Millis(1000));
  EXPECT_EQ(pc->signalingState(), SignalingState::HaveLocalOffer);
  pc->rejectCandidates = true;
  EXPECT_THROW(async::runUntilComplete(pc->addIceCandidate({"candidate:x", {}, 0}), Millis(1000)),
               std::invalid_argument);
  auto sender = pc->addTrack(std::make_shared<FakeTrack>(TrackKind::Video), {"s"});
  EXPECT_THROW(async::runUntilComplete(
                   sender->replaceTrack(std::make_shared<FakeTrack>(TrackKind::Audio)),
                   Millis(1000)),
               std::invalid_argument);
  // Index 0 is the sender that addTrack made above, the only one on this connection.
  pc->fakeSenders[0]->refuseParameters = true;
  EXPECT_THROW(async::runUntilComplete(sender->setParameters(sender->parameters()), Millis(1000)),
               std::runtime_error);
  pc->raiseState(PeerConnectionState::Connected);
  // A single entry also shows that the earlier offer and local description raised no connection
  // state.
  EXPECT_EQ(states, std::vector<PeerConnectionState>{PeerConnectionState::Connected});
  factory.failNext = std::make_exception_ptr(std::runtime_error("no audio server"));
  EXPECT_THROW(async::runUntilComplete(factory.create(Configuration{}), Millis(1000)),
               std::runtime_error);
}

}  // namespace
}  // namespace quvo::webrtc
