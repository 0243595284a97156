/*
 * Wraps a libsoup WebSocket connection so that its owner deals with text frames and a single close
 * event instead of GLib signals. Once start() has connected the signals, onMessage checks each
 * frame and passes its text to the installed handler, which can parse it with readSocketMessage.
 * Sending and closing do nothing unless the connection is open, so callers need not check first.
 * The signals carry a raw pointer to the peer, which is why the destructor disconnects them before
 * anything else.
 */
#include "server/ws_peer.hpp"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "platform/text/json_nesting.hpp"

namespace quvo::server {
namespace {

// Ids start at 1 and are not reused within the process. The counter has no lock, so create peers
// on one thread.
std::uint64_t nextPeerId() {
  static std::uint64_t next = 0;
  return ++next;
}

}  // namespace

// Size and depth are checked before parsing, so no tree is built for an oversized message. Parsing
// does not throw; test the result with is_discarded().
nlohmann::json readSocketMessage(std::string_view text) {
  if (text.size() > WsPeer::kMaxMessageBytes || !quvo::text::jsonNestingWithin(text, WsPeer::kMaxMessageDepth)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(text, nullptr, false);
}

WsPeer::WsPeer(SoupWebsocketConnection *connection, std::string remoteAddress)
    : _conn(SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection))), _remote(std::move(remoteAddress)), _id(nextPeerId()) {
  // libsoup refuses anything far beyond our own limit on its own; between the two we close
  // with 1008 ourselves so the client sees the protocol-violation code.
  soup_websocket_connection_set_max_incoming_payload_size(_conn, 2 * kMaxMessageBytes);
  // Zero turns off libsoup's keepalive pings.
  soup_websocket_connection_set_keepalive_interval(_conn, 0);
}

WsPeer::~WsPeer() {
  if (_messageHandler) g_signal_handler_disconnect(_conn, _messageHandler);
  if (_closedHandler) g_signal_handler_disconnect(_conn, _closedHandler);
  if (soup_websocket_connection_get_state(_conn) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(_conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  }
  g_object_unref(_conn);
}

// Not done in the constructor, because the callbacks call shared_from_this(), which throws while
// no shared_ptr owns the peer.
void WsPeer::start() {
  _messageHandler = g_signal_connect(_conn, "message", G_CALLBACK(onMessage), this);
  _closedHandler = g_signal_connect(_conn, "closed", G_CALLBACK(onClosed), this);
}

void WsPeer::setHandlers(TextHandler onText, ClosedHandler onClosed) {
  _onText = std::move(onText);
  _onClosed = std::move(onClosed);
}

void WsPeer::onMessage(SoupWebsocketConnection *, int type, void *message, void *self) {
  auto peer = static_cast<WsPeer *>(self)->shared_from_this();
  if (!peer->isOpen()) return;
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(static_cast<GBytes *>(message), &size));
  // A text frame of exactly 1,048,576 bytes still passes; binary frames are refused at any size.
  if (type != SOUP_WEBSOCKET_DATA_TEXT || size > kMaxMessageBytes) {
    peer->close(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "Protocol violation");
    return;
  }
  // GLib may return null for an empty frame, hence the "". The view is valid only during the call,
  // so a handler must copy what it keeps.
  if (peer->_onText) peer->_onText(*peer, std::string_view(data ? data : "", size));
}

void WsPeer::onClosed(SoupWebsocketConnection *, void *self) {
  auto peer = static_cast<WsPeer *>(self)->shared_from_this();
  if (peer->_closedSeen) return;
  peer->_closedSeen = true;
  // Moved out so that whatever the handler captured is released when this call ends.
  auto handler = std::move(peer->_onClosed);
  peer->_onText = nullptr;
  if (handler) handler(*peer);
}

void WsPeer::send(const nlohmann::json &message) {
  // Invalid UTF-8 is replaced with U+FFFD; by default dump() would throw.
  sendText(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void WsPeer::sendText(std::string_view text) {
  if (!isOpen()) return;
  // The frame is built from a copy before the call returns, so a static view suffices.
  GBytes *bytes = g_bytes_new_static(text.data(), text.size());
  soup_websocket_connection_send_message(_conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
  g_bytes_unref(bytes);
}

void WsPeer::close(int code, const std::string &reason) {
  if (!isOpen()) return;
  soup_websocket_connection_close(_conn, static_cast<gushort>(code), reason.empty() ? nullptr : reason.c_str());
}

// Unlike close(), this also works while a close handshake is still pending.
void WsPeer::abort() {
  if (soup_websocket_connection_get_state(_conn) == SOUP_WEBSOCKET_STATE_CLOSED) return;
  g_io_stream_close(soup_websocket_connection_get_io_stream(_conn), nullptr, nullptr);
}

bool WsPeer::isOpen() const { return soup_websocket_connection_get_state(_conn) == SOUP_WEBSOCKET_STATE_OPEN; }

int WsPeer::closeCode() const { return soup_websocket_connection_get_close_code(_conn); }

}  // namespace quvo::server
