/*
 * Fills in the factory's test hooks where needed, then builds the connection.
 */
#include "platform/webrtc/gst_peer_connection_factory.hpp"

#include "platform/webrtc/gst_peer_connection.hpp"
#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

async::Task<PeerPtr> GstPeerConnectionFactory::create(Configuration configuration) {
  QUVO_WEBRTC_MAIN_THREAD();
  // Hooks are replaced whole, never merged; a configuration naming local addresses keeps its own.
  if (configuration.test.localAddresses.empty()) {
    configuration.test = hooks_;
  }
  co_return GstPeerConnection::create(configuration);
}

}  // namespace quvo::webrtc
