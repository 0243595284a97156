#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace quvo::server {

struct ServerContext;
class WsPeer;

// Holds each new "/ws" socket until its first message: a presence "auth" ("token" and
// "deviceId") goes to the presence hub, a signalling "auth" ("ticket" or "resume") to the
// signalling hub. Anything else, or silence for 10 s, closes it.
class SocketGate {
public:
  explicit SocketGate(ServerContext &ctx) : _ctx(ctx) {}
  ~SocketGate();
  SocketGate(const SocketGate &) = delete;
  SocketGate &operator=(const SocketGate &) = delete;

  void accept(SoupWebsocketConnection *connection, const std::string &remoteAddress);
  void closeAll();

  // Called by the auth timer; public only for its C callback.
  void onAuthTimeout(std::uint64_t id);

private:
  struct Pending {
    std::shared_ptr<WsPeer> peer;
    unsigned timer = 0;
  };

  void onFirstMessage(std::uint64_t id, std::string_view text);
  void forget(std::uint64_t id);

  ServerContext &_ctx;
  std::unordered_map<std::uint64_t, Pending> _pending;
};

}  // namespace quvo::server
