#pragma once
// Makes GStreamer-backed peer connections; what the session engine gets in a real run.

#include "platform/webrtc/peer_connection.hpp"

namespace quvo::webrtc {

class GstPeerConnectionFactory final : public PeerConnectionFactory {
 public:
  // `hooks` are added to every configuration (tests name loopback addresses here).
  explicit GstPeerConnectionFactory(TestHooks hooks = {}) : hooks_(std::move(hooks)) {}
  async::Task<PeerPtr> create(Configuration configuration) override;

 private:
  TestHooks hooks_;
};

}  // namespace quvo::webrtc
