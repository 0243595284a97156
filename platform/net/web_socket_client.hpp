#pragma once
// Opens WebSockets with libsoup over one session of its own.
//
// The time limit covers the whole opening (connect, TLS, upgrade). The incoming message size
// limit is raised from libsoup's 128 KiB default to the request's (16 MiB unless set): above
// it libsoup drops the connection, which would end a session on one large message.

#include <memory>

#include "platform/async/timers.hpp"
#include "platform/net/web_socket.hpp"

namespace quvo::net {

class WebSocketClient final : public WebSocketConnector {
 public:
  explicit WebSocketClient(quvo::async::Timers &timers = quvo::async::systemTimers());
  ~WebSocketClient() override;
  WebSocketClient(const WebSocketClient &) = delete;
  WebSocketClient &operator=(const WebSocketClient &) = delete;

  quvo::async::Task<WebSocketConnectResult> connect(WebSocketConnectRequest request) override;

  // Cancels openings in flight (they end as Cancelled) and refuses new ones. Sockets already
  // open stay open: each belongs to its owner.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quvo::net
