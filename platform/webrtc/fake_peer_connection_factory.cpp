/*
 * Makes fake connections at once and shares each with the test, unless a planted failure is due.
 */
#include "platform/webrtc/fake_peer_connection_factory.hpp"

#include <utility>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

async::Task<PeerPtr> FakePeerConnectionFactory::create(Configuration configuration) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (failNext) {
    // Cleared before the throw, so one planted failure hits one call.
    auto f = std::exchange(failNext, nullptr);
    std::rethrow_exception(f);
  }
  auto pc = std::make_shared<FakePeerConnection>(std::move(configuration));
  created.push_back(pc);
  co_return pc;
}

}  // namespace quvo::webrtc
