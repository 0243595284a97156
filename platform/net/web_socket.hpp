#pragma once
// An open WebSocket as its owner sees it, and the operation that opens one.
//
// Both are abstract so that the objects that keep sockets (presence, signalling) take
// "connect" as a replaceable outside operation: the program uses `WebSocketClient` (libsoup),
// tests use the in-memory pair of platform/net/testing.
//
// Events reach the owner through the handlers it sets, always from the main loop and never
// from inside a call the owner made (a send or close returns before anything is reported):
// text messages in order, binary messages (ignored when no binary handler is set), errors,
// and exactly one `onClosed` (code, reason) at the end, whoever closed. A connection that
// ended without a close frame reports 1006; a close frame without a code reports 1005.
// Destroying the socket closes it (going away, 1001) and reports nothing more to the owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/ops.hpp"
#include "platform/async/task.hpp"
#include "platform/net/http_client.hpp"

namespace quvo::net {

// Close codes this system uses or reports.
inline constexpr int kCloseNormal = 1000;
inline constexpr int kCloseGoingAway = 1001;
inline constexpr int kCloseNoStatus = 1005;    // close frame without a code (never sent)
inline constexpr int kCloseAbnormal = 1006;    // connection lost without a close frame
inline constexpr int kClosePolicyViolation = 1008;
inline constexpr int kCloseTooBig = 1009;
// Longest close reason a close frame can carry, in bytes of UTF-8.
inline constexpr std::size_t kMaxCloseReasonBytes = 123;

enum class WebSocketState { Open, Closing, Closed };

class WebSocket {
 public:
  struct Handlers {
    std::function<void(std::string text)> onText;
    std::function<void(Bytes data)> onBinary;  // binary messages are dropped when unset
    std::function<void(std::string message)> onError;
    std::function<void(int code, std::string reason)> onClosed;
  };

  virtual ~WebSocket() = default;
  WebSocket(const WebSocket &) = delete;
  WebSocket &operator=(const WebSocket &) = delete;

  // Replaces the handlers. Events that happened before any handler was set are not replayed.
  virtual void setHandlers(Handlers handlers) = 0;
  // Queues one text message. False, and nothing sent, when the socket is no longer open.
  virtual bool sendText(std::string text) = 0;
  // Starts the closing handshake. `code` must be one a close frame may carry (see
  // `sendableCloseCode`), anything else sends 1000; `reason` is cut to 123 bytes (at a
  // character boundary). `onClosed` follows once the peer answered or the connection ended.
  // Nothing happens when already closing or closed.
  virtual void close(int code = kCloseNormal, std::string reason = {}) = 0;
  virtual WebSocketState state() const = 0;
  // The sub-protocol the server chose, empty when none.
  virtual std::string protocol() const = 0;

 protected:
  WebSocket() = default;
};

struct WebSocketConnectRequest {
  std::string url;  // "ws://" or "wss://" address
  HttpHeaders headers;
  std::string origin;                  // sent as "Origin" when not empty
  std::vector<std::string> protocols;  // offered sub-protocols, none when empty
  quvo::async::Millis openTimeLimit{10000};
  std::optional<quvo::async::CancelToken> cancel;
  // Largest incoming message accepted; a larger one closes the connection with 1009.
  std::uint64_t maxIncomingPayloadBytes = 16 * 1024 * 1024;
  // Pings from the socket layer itself; 0 leaves keep-alive to the protocol above.
  quvo::async::Millis keepAliveInterval{0};
};

enum class WebSocketConnectOutcome {
  Open,
  TimedOut,         // not open within `openTimeLimit`
  Cancelled,        // the request's CancelToken fired, or the connector was closed
  TransportFailed,  // no connection: refused, name not found, TLS failure, invalid address
  UpgradeRefused,   // the server answered but did not switch protocols: see `httpStatus`
};

const char *toString(WebSocketConnectOutcome outcome);

// The code a close actually sends: `code` when a close frame may carry it (1000..1003,
// 1007..1011, 3000..4999), else 1000.
int sendableCloseCode(int code);
// `reason` cut to what a close frame carries (123 bytes), never inside a UTF-8 character.
std::string sendableCloseReason(std::string reason);

struct [[nodiscard]] WebSocketConnectResult {
  WebSocketConnectOutcome outcome = WebSocketConnectOutcome::TransportFailed;
  std::unique_ptr<WebSocket> socket;  // set when Open
  int httpStatus = 0;                 // the answer's status when the upgrade was refused
  std::string error;

  bool open() const { return outcome == WebSocketConnectOutcome::Open && socket; }
};

// The operation that opens a WebSocket.
class WebSocketConnector {
 public:
  virtual ~WebSocketConnector() = default;
  virtual quvo::async::Task<WebSocketConnectResult> connect(WebSocketConnectRequest request) = 0;
};

}  // namespace quvo::net
