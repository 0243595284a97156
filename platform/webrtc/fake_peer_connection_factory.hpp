#pragma once
// Makes fake peer connections and keeps them for the test to drive.

#include <exception>
#include <memory>
#include <vector>

#include "platform/webrtc/fake_peer_connection.hpp"

namespace quvo::webrtc {

class FakePeerConnectionFactory final : public PeerConnectionFactory {
 public:
  async::Task<PeerPtr> create(Configuration configuration) override;
  std::vector<std::shared_ptr<FakePeerConnection>> created;
  std::exception_ptr failNext;  // the next create fails with this
};

}  // namespace quvo::webrtc
