/*
 * Joins two connections in one process so a test can negotiate without a signalling server. The
 * constructor cross-wires candidates and records channels, tracks and state changes in the pair's
 * vectors; negotiate then drives one offer and answer, and waitConnected runs the loop until both
 * ends are up. The recording callbacks hold a raw pointer to the pair, so the destructor closes
 * both ends and runs the loop briefly before the vectors go away.
 */
#include "platform/webrtc/tests/peer_pair.hpp"

#include "platform/webrtc/thread_check.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quvo::webrtc::testing {

HeavyTestLock::HeavyTestLock() {
  fd_ = open("/tmp/quvo-webrtc-heavy-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ >= 0) {
    // Blocks until the current holder lets go. If the file could not be opened, the test goes on
    // without the lock.
    flock(fd_, LOCK_EX);
  }
}

HeavyTestLock::~HeavyTestLock() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
}

namespace {
void wire(const std::shared_ptr<GstPeerConnection> &from,
          const std::weak_ptr<GstPeerConnection> &to) {
  // A weak pointer, because two shared ones would make the connections own each other through
  // their callbacks.
  from->setOnIceCandidate([to](const IceCandidate &c) {
    if (auto peer = to.lock()) {
      // Peer and candidate are parameters because those are copied into the coroutine frame;
      // captures would die with the temporary lambda.
      async::spawn([](std::shared_ptr<GstPeerConnection> p, IceCandidate c) -> async::Task<void> {
        try {
          co_await p->addIceCandidate(c);
        } catch (const std::exception &) {
          // A candidate for a description not applied yet: ignored, as the engine does.
        }
      }(peer, c));
    }
  });
}
}  // namespace

PeerPair::PeerPair(std::vector<std::string> addresses) {
  setStrictThreadChecks(true);
  Configuration config;
  config.test.localAddresses = std::move(addresses);
  a = GstPeerConnection::create(config);
  b = GstPeerConnection::create(config);
  wire(a, b);
  wire(b, a);
  b->setOnDataChannel([this](DataChannelPtr c) { incomingB.push_back(c); });
  a->setOnDataChannel([this](DataChannelPtr c) { incomingA.push_back(c); });
  b->setOnTrack([this](const TrackEvent &e) { tracksB.push_back(e); });
  a->setOnTrack([this](const TrackEvent &e) { tracksA.push_back(e); });
  a->setOnConnectionState([this](PeerConnectionState s) { statesA.push_back(s); });
  b->setOnConnectionState([this](PeerConnectionState s) { statesB.push_back(s); });
}

PeerPair::~PeerPair() {
  a->close();
  b->close();
  // Let queued events land (and be dropped) before the next test.
  async::runUntil([] { return false; }, async::Millis(50));
}

void PeerPair::negotiate(bool iceRestart) {
  run([](PeerPair *self, bool restart) -> async::Task<void> {
    // Each step is awaited because the next builds on it: b can answer only once the offer is its
    // remote description.
    auto offer = co_await self->a->createOffer(OfferOptions{restart});
    co_await self->a->setLocalDescription(offer);
    co_await self->b->setRemoteDescription(offer);
    auto answer = co_await self->b->createAnswer();
    co_await self->b->setLocalDescription(answer);
    co_await self->a->setRemoteDescription(answer);
  }(this, iceRestart));
}

bool PeerPair::waitConnected(async::Millis limit) {
  return async::runUntil(
      [this] {
        return a->connectionState() == PeerConnectionState::Connected &&
               b->connectionState() == PeerConnectionState::Connected;
      },
      limit);
}

}  // namespace quvo::webrtc::testing
