#pragma once
// Whole sessions in one process, for tests and benchmarks that open many: a real quvo-server
// on loopback with a user and an enrolled computer, the scripted sharing desktop on the host
// channel, and for each session a hosting and a viewing engine whose webrtcbin peers meet on
// 127.0.0.1. The host shares the X display named by DISPLAY and says yes to everything at
// once, so a session goes from the viewer's `join` to its first decoded frame without human
// time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/ops.hpp"

namespace quvo::app {
class Api;
class RemoteSession;
namespace testing {
class FakeHostChannel;
}
}  // namespace quvo::app
namespace quvo::server::testing {
class ServerProcess;
}

namespace quvo::app::testing {

class SessionRig {
 public:
  struct Session {
    std::shared_ptr<RemoteSession> host, viewer;
    // From the viewer's `join` to its renderer's first frame.
    double joinToFrameMs = -1;
  };

  // Starts the server and enrols the computer; `error()` tells when that failed.
  SessionRig();
  ~SessionRig();
  SessionRig(const SessionRig &) = delete;
  SessionRig &operator=(const SessionRig &) = delete;

  const std::string &error() const { return error_; }
  quvo::server::testing::ServerProcess &server() { return *server_; }

  // One session up to the viewer's first frame; none (with `error()` saying which step
  // failed) when a step does not finish within `limit`. `onStep` runs on every turn of the
  // loop while the session is set up, for whoever watches its phases.
  std::optional<Session> open(async::Millis limit = async::Millis(20000),
                              const std::function<void()> &onStep = {});
  // Ends both engines' lives and waits until nothing holds them any more.
  void close(Session &session);

 private:
  std::unique_ptr<quvo::server::testing::ServerProcess> server_;
  std::unique_ptr<FakeHostChannel> desktop_;
  std::unique_ptr<Api> hostApi_, viewerApi_;
  std::string deviceId_;
  std::string error_;
};

}  // namespace quvo::app::testing
