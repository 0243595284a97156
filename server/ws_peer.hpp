#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace quvo::server {

// The JSON value of one received text frame: a discarded value when the text is not JSON or
// nests deeper than any message of either socket does.
[[nodiscard]] nlohmann::json readSocketMessage(std::string_view text);

// One server-side WebSocket. Owns its connection and signal handlers; whoever holds it
// (the gate, then a hub) installs the handlers for text frames and for the close.
// Callbacks keep the peer alive while they run, so a handler may drop the last owner.
class WsPeer : public std::enable_shared_from_this<WsPeer> {
public:
  // Frames above this are a protocol violation (close 1008).
  static constexpr size_t kMaxMessageBytes = 1024 * 1024;
  // Objects and arrays within one another in a message, at most.
  static constexpr int kMaxMessageDepth = 32;

  using TextHandler = std::function<void(WsPeer &, std::string_view)>;
  using ClosedHandler = std::function<void(WsPeer &)>;

  WsPeer(SoupWebsocketConnection *connection, std::string remoteAddress);
  ~WsPeer();
  WsPeer(const WsPeer &) = delete;
  WsPeer &operator=(const WsPeer &) = delete;

  // Must be called once the peer is owned by a shared_ptr.
  void start();
  void setHandlers(TextHandler onText, ClosedHandler onClosed);

  void send(const nlohmann::json &message);
  void sendText(std::string_view text);
  // Close handshake with a code and reason; the closed handler runs when it completes.
  void close(int code, const std::string &reason);
  // Drops the connection without a close frame (the other end sees no code).
  void abort();

  [[nodiscard]] bool isOpen() const;
  [[nodiscard]] std::uint64_t id() const { return _id; }
  [[nodiscard]] const std::string &remoteAddress() const { return _remote; }
  [[nodiscard]] int closeCode() const;

private:
  static void onMessage(SoupWebsocketConnection *, int type, void *message, void *self);
  static void onClosed(SoupWebsocketConnection *, void *self);

  SoupWebsocketConnection *_conn;
  std::string _remote;
  std::uint64_t _id;
  unsigned long _messageHandler = 0;
  unsigned long _closedHandler = 0;
  TextHandler _onText;
  ClosedHandler _onClosed;
  bool _closedSeen = false;
};

}  // namespace quvo::server
