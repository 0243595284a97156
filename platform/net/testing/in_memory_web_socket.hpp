#pragma once
// WebSockets in memory, for tests of the objects that keep sockets.
//
// `makeInMemoryWebSocketPair` gives two connected ends. They report to their owners as a
// libsoup socket does: every event is delivered later from the main loop (an idle source),
// never from inside the send or close that caused it; messages arrive in order; a close
// frame is answered with the same code and reason, so both ends report that pair once;
// `drop` ends the connection without a close frame and both ends report 1006. Destroying an
// end closes it with 1001 and reports nothing to its own owner. Message size limits and
// keep-alive pings of the request are not applied in memory.
//
// `FakeWebSocketConnector` hands out the client ends of such pairs and keeps the server ends
// for the test. It answers at once, or holds attempts until the test accepts or refuses
// them (a held attempt still honours the request's time limit on the injected timers).

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/timers.hpp"
#include "platform/net/web_socket.hpp"

namespace quvo::net::testing {

class InMemoryWebSocket;

struct InMemoryWebSocketPair {
  std::unique_ptr<InMemoryWebSocket> client;
  std::unique_ptr<InMemoryWebSocket> server;
};

InMemoryWebSocketPair makeInMemoryWebSocketPair(std::string protocol = {});

class InMemoryWebSocket final : public WebSocket {
 public:
  struct Link;
  InMemoryWebSocket(std::shared_ptr<Link> link, int side);
  ~InMemoryWebSocket() override;

  void setHandlers(Handlers handlers) override;
  bool sendText(std::string text) override;
  void close(int code = kCloseNormal, std::string reason = {}) override;
  WebSocketState state() const override;
  std::string protocol() const override;

  // ---- test controls ----
  // Sends a binary message to the other end.
  bool sendBinary(Bytes data);
  // The connection breaks: no close frame; both ends report 1006 (after what is in flight
  // towards them was delivered).
  void drop();
  // Reports an error to this end's owner (as a socket error would), without closing.
  void injectError(std::string message);
  // Every text this end sent, in order.
  const std::vector<std::string> &sentTexts() const;
  // Delivers everything queued on this pair now, without the main loop.
  void deliverPending();

 private:
  std::shared_ptr<Link> link_;
  int side_;
};

class FakeWebSocketConnector final : public WebSocketConnector {
 public:
  enum class Mode { AcceptAtOnce, Hold };

  explicit FakeWebSocketConnector(quvo::async::Timers &timers = quvo::async::systemTimers());
  ~FakeWebSocketConnector() override;

  quvo::async::Task<WebSocketConnectResult> connect(WebSocketConnectRequest request) override;

  void setMode(Mode mode);
  // The next attempts (in order) fail with these outcomes instead of opening.
  void failNext(WebSocketConnectOutcome outcome, int httpStatus = 0);

  // Every attempt so far, oldest first.
  std::size_t attempts() const;
  const WebSocketConnectRequest &request(std::size_t attempt) const;
  // The server end of an attempt that opened (null otherwise).
  InMemoryWebSocket *server(std::size_t attempt) const;
  // The newest attempt's server end (null when it did not open).
  InMemoryWebSocket *lastServer() const;
  // For held attempts: opens it, or fails it with an outcome. False when no longer pending.
  bool accept(std::size_t attempt);
  bool refuse(std::size_t attempt, WebSocketConnectOutcome outcome, int httpStatus = 0);
  bool pending(std::size_t attempt) const;

 private:
  struct Attempt;
  quvo::async::Timers &timers_;
  Mode mode_ = Mode::AcceptAtOnce;
  std::deque<std::pair<WebSocketConnectOutcome, int>> failures_;
  std::vector<std::shared_ptr<Attempt>> attempts_;
};

}  // namespace quvo::net::testing
