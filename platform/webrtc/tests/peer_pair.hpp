#pragma once
// Two real peer connections in one process, wired to each other over 127.0.0.1: candidates
// go straight across, offers and answers through `negotiate`.

#include <memory>
#include <string>
#include <vector>

#include "platform/async/ops.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"

namespace quvo::webrtc::testing {

// Holds the machine-wide lock that lets only one media-heavy test run at a time (the test
// runner starts test cases in parallel; measured frame and bit rates need the CPU).
class HeavyTestLock {
 public:
  HeavyTestLock();
  ~HeavyTestLock();
  HeavyTestLock(const HeavyTestLock &) = delete;
  HeavyTestLock &operator=(const HeavyTestLock &) = delete;

 private:
  int fd_ = -1;
};

struct PeerPair {
  explicit PeerPair(std::vector<std::string> addresses = {"127.0.0.1"});
  ~PeerPair();

  // A offers (optionally restarting ICE), B answers.
  void negotiate(bool iceRestart = false);
  // Waits until both report connected.
  bool waitConnected(async::Millis limit = async::Millis(10000));

  std::shared_ptr<GstPeerConnection> a, b;
  std::vector<DataChannelPtr> incomingB, incomingA;
  std::vector<TrackEvent> tracksB, tracksA;
  std::vector<PeerConnectionState> statesA, statesB;
};

// Runs `task` on the loop for at most `limit`; fails the test when it does not finish.
template <typename T>
T run(async::Task<T> task, async::Millis limit = async::Millis(10000)) {
  return async::runUntilComplete(std::move(task), limit);
}
inline void run(async::Task<void> task, async::Millis limit = async::Millis(10000)) {
  async::runUntilComplete(std::move(task), limit);
}

}  // namespace quvo::webrtc::testing
