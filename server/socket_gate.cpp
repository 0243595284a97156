/*
 * Every accepted socket gets an entry in _pending, holding its peer and an auth timer. The first
 * message, a close and the timeout all look up that entry by id, and whichever comes first erases
 * it, so the later ones find nothing and return. After a valid first message the gate keeps no
 * reference and the chosen hub takes over the peer.
 */
#include "server/socket_gate.hpp"

#include "server/presence_hub.hpp"
#include "server/server_context.hpp"
#include "server/signalling_hub.hpp"
#include "server/ws_peer.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace quvo::server {
namespace {

constexpr unsigned kAuthTimeoutSeconds = 10;

struct TimerData {
  SocketGate *gate;
  std::uint64_t id;
};

}  // namespace

SocketGate::~SocketGate() {
  // The timers and handlers hold a raw pointer to this gate, so both are taken away before it
  // goes.
  for (auto &[id, pending] : _pending) {
    g_source_remove(pending.timer);
    pending.peer->setHandlers(nullptr, nullptr);
  }
}

void SocketGate::accept(SoupWebsocketConnection *connection, const std::string &remoteAddress) {
  auto peer = std::make_shared<WsPeer>(connection, remoteAddress);
  peer->start();
  const auto id = peer->id();
  // The handlers capture the id, not the peer: a peer that held a reference to itself would never
  // be freed.
  peer->setHandlers([this, id](WsPeer &, std::string_view text) { onFirstMessage(id, text); },
                    [this, id](WsPeer &) { forget(id); });
  Pending pending;
  pending.peer = peer;
  pending.timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kAuthTimeoutSeconds,
      [](gpointer data) -> gboolean {
        auto *d = static_cast<TimerData *>(data);
        d->gate->onAuthTimeout(d->id);
        return G_SOURCE_REMOVE;
      },
      new TimerData{this, id}, [](gpointer data) { delete static_cast<TimerData *>(data); });
  _pending[id] = std::move(pending);
}

void SocketGate::forget(std::uint64_t id) {
  auto it = _pending.find(id);
  if (it == _pending.end()) return;
  // Moved out and erased first, so a close event raised by close() below finds no entry.
  auto pending = std::move(it->second);
  _pending.erase(it);
  if (pending.timer) g_source_remove(pending.timer);
  pending.peer->setHandlers(nullptr, nullptr);
  // After a close from the other end the socket is no longer open and needs no code.
  if (pending.peer->isOpen()) pending.peer->close(4001, "Authentication required");
}

void SocketGate::onAuthTimeout(std::uint64_t id) {
  auto it = _pending.find(id);
  if (it == _pending.end()) return;
  it->second.timer = 0;  // this source is finishing on its own
  forget(id);
}

void SocketGate::onFirstMessage(std::uint64_t id, std::string_view text) {
  auto it = _pending.find(id);
  if (it == _pending.end()) return;
  // This copy keeps the peer alive once its entry is erased.
  auto peer = it->second.peer;
  g_source_remove(it->second.timer);
  _pending.erase(it);
  peer->setHandlers(nullptr, nullptr);

  auto message = readSocketMessage(text);
  if (!message.is_object() || !message.contains("type") || message["type"] != "auth") {
    peer->close(1008, "Protocol violation");
    return;
  }
  // A message with both "token" and "deviceId" goes to presence even if it also carries a
  // "ticket".
  if (message.contains("token") && message.contains("deviceId")) {
    _ctx.presence.authenticate(peer, message);
  } else if (message.contains("ticket") || message.contains("resume")) {
    _ctx.signalling.authenticate(peer, message);
  } else {
    peer->close(4001, "Authentication failed");
  }
}

void SocketGate::closeAll() {
  // forget() erases from _pending, which would invalidate a loop running over the map itself.
  std::vector<std::uint64_t> ids;
  for (const auto &[id, pending] : _pending) ids.push_back(id);
  for (auto id : ids) forget(id);
}

}  // namespace quvo::server
