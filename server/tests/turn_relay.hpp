#pragma once
// Debian's coturn inside the test network's server namespace, checking the time-limited REST
// credentials that quvo-server hands out with the same shared secret. It ends with the test
// process (the kernel kills it when its parent goes) or with this object.

#include <sys/types.h>

#include <string>

#include "server/tests/netlab.hpp"

namespace quvo::server::testing {

class TurnRelay {
 public:
  // Starts the relay on the server's address; `running()` tells whether it came up.
  TurnRelay(const NetLab &lab, int port = 3478);
  ~TurnRelay();
  TurnRelay(const TurnRelay &) = delete;
  TurnRelay &operator=(const TurnRelay &) = delete;

  [[nodiscard]] bool running() const { return pid_ > 0; }
  // "turn:10.231.0.1:3478?transport=udp"
  [[nodiscard]] std::string uri() const;
  // The file holding the shared secret, for quvo-server's --turn-secret.
  [[nodiscard]] const std::string &secretFile() const { return secretFile_; }

 private:
  std::string folder_;
  std::string secretFile_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace quvo::server::testing
