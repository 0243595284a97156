/*
 * Keeps one authenticated socket per device id and drives it from the GLib main loop.
 * authenticate() checks the token and the device, records an Entry and points the socket's
 * handlers at onText() and onClosed(). A wake request waits in a second map until the relay's
 * answer or a timer reaches finishWake(). Closing a socket can lead back into onClosed(), which
 * erases from the device map, so the methods here copy peers out before closing them.
 */
#include "server/presence_hub.hpp"

#include "server/api_error.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/server_context.hpp"
#include "server/ws_peer.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace quvo::server {
namespace {

constexpr int kPolicyViolation = 1008;
constexpr std::int64_t kIdleMs = 60'000;

// Returns the address in lower case with ":" separators, or nothing when it is malformed.
// Separators sit where i % 3 == 2, that is at 2, 5, 8, 11 and 14, so "AA-BB-CC-00-11-22" becomes
// "aa:bb:cc:00:11:22".
std::optional<std::string> normalizeMac(const nlohmann::json &value) {
  if (!value.is_string()) return std::nullopt;
  std::string mac = value.get<std::string>();
  // Six pairs of hexadecimal digits with ":" (or "-") between them.
  if (mac.size() != 17) return std::nullopt;
  for (size_t i = 0; i < mac.size(); ++i) {
    char &c = mac[i];
    if (i % 3 == 2) {
      if (c != ':' && c != '-') return std::nullopt;
      c = ':';
    } else {
      if (!g_ascii_isxdigit(c)) return std::nullopt;
      c = static_cast<char>(g_ascii_tolower(c));
    }
  }
  // The all-zero and broadcast addresses name no single network card. The text is already lower
  // case with colons here, so one spelling of each is enough.
  if (mac == "00:00:00:00:00:00" || mac == "ff:ff:ff:ff:ff:ff") return std::nullopt;
  return mac;
}

}  // namespace

PresenceHub::PresenceHub(ServerContext &ctx) : _ctx(ctx) {
  _sweepTimer = g_timeout_add_seconds(
      10,
      [](gpointer self) -> gboolean {
        static_cast<PresenceHub *>(self)->sweepIdle();
        return G_SOURCE_CONTINUE;
      },
      this);
}

// The timers and socket handlers hold a raw pointer to this hub, and sockets may outlive it
// through other shared pointers, so both are detached first. Wakes still pending are dropped
// without calling their callbacks.
PresenceHub::~PresenceHub() {
  g_source_remove(_sweepTimer);
  for (auto &[id, wake] : _wakes) g_source_remove(wake.timer);
  for (auto &[id, entry] : _devices) entry.peer->setHandlers(nullptr, nullptr);
}

void PresenceHub::authenticate(const std::shared_ptr<WsPeer> &peer, const nlohmann::json &auth) {
  const auto token = auth.value("token", nlohmann::json()).is_string() ? auth["token"].get<std::string>() : "";
  const auto deviceId = auth["deviceId"].is_string() ? auth["deviceId"].get<std::string>() : "";
  const auto workspace =
      auth.contains("workspace") && auth["workspace"].is_string() ? auth["workspace"].get<std::string>() : "";
  Caller caller;
  try {
    caller = Caller::fromToken(_ctx, token, workspace);
  } catch (const ApiError &) {
    peer->close(kPolicyViolation, "Unauthorized");
    return;
  }
  auto device = _ctx.db.query("SELECT 1 FROM devices WHERE id = ?1 AND workspace_id = ?2 AND owner = ?3", deviceId,
                              caller.workspaceId, caller.userId);
  if (!device.step()) {
    peer->close(kPolicyViolation, "Unknown device");
    return;
  }

  // Nothing has been stored up to here, so a refused auth leaves the device's present socket
  // connected.
  Entry entry;
  entry.peer = peer;
  entry.userId = caller.userId;
  entry.workspaceId = caller.workspaceId;
  entry.tokenHash = caller.tokenHash;
  entry.shareRequests = auth.value("shareRequests", nlohmann::json()).is_boolean() && auth["shareRequests"].get<bool>();
  entry.lastMessage = _ctx.clock.nowMs();
  // Two clocks are kept on purpose: lastMessage is the server clock's time and goes to the
  // database, while the idle check uses monotonic microseconds, which a change of the system time
  // does not move.
  entry.lastActivityUs = g_get_monotonic_time();
  // An auth without "wake" leaves the stored address alone. One with "wake" overwrites it even
  // when the address is missing or rejected; mac is then an empty optional.
  if (auth.contains("wake")) {
    const auto &wake = auth["wake"];
    std::optional<std::string> mac;
    if (wake.is_object()) {
      if (wake.contains("mac")) mac = normalizeMac(wake["mac"]);
      entry.relay = wake.value("relay", nlohmann::json()).is_boolean() && wake["relay"].get<bool>();
    }
    _ctx.db.run("UPDATE devices SET mac = ?1 WHERE id = ?2", mac, deviceId);
  }
  // Either key can turn relaying on; a false here does not undo a true from "wake".
  if (auth.value("wakeRelay", nlohmann::json()).is_boolean() && auth["wakeRelay"].get<bool>()) entry.relay = true;
  _ctx.db.run("UPDATE devices SET last_seen = ?1 WHERE id = ?2", entry.lastMessage, deviceId);

  // A device has one entry, so a new socket displaces the old one. The old handlers are cleared
  // and the entry erased before the close, so that closing cannot report the device offline.
  if (auto old = _devices.find(deviceId); old != _devices.end()) {
    auto oldPeer = old->second.peer;
    oldPeer->setHandlers(nullptr, nullptr);
    _devices.erase(old);
    oldPeer->close(1000, "Replaced");
  }
  peer->setHandlers([this, deviceId](WsPeer &p, std::string_view text) { onText(deviceId, p, text); },
                    [this, deviceId](WsPeer &p) { onClosed(deviceId, p); });
  _devices[deviceId] = std::move(entry);
  g_debug("presence: device %s online", deviceId.c_str());
}

void PresenceHub::onText(const std::string &deviceId, WsPeer &peer, std::string_view text) {
  auto it = _devices.find(deviceId);
  // The id alone is not enough: the socket must also be the one now registered, or a replaced
  // connection could refresh its successor's activity.
  if (it == _devices.end() || it->second.peer.get() != &peer) return;
  // Activity is noted before parsing, so a message of an unknown type also keeps the device from
  // being swept as idle.
  it->second.lastMessage = _ctx.clock.nowMs();
  it->second.lastActivityUs = g_get_monotonic_time();
  auto message = readSocketMessage(text);
  if (!message.is_object()) {
    peer.close(kPolicyViolation, "Protocol violation");
    return;
  }
  const auto type = message.value("type", nlohmann::json()).is_string() ? message["type"].get<std::string>() : "";
  if (type == "ping") {
    peer.send({{"type", "pong"}});
  } else if (type == "wake.result") {
    if (!message.value("request", nlohmann::json()).is_string()) return;
    const auto requestId = message["request"].get<std::string>();
    auto wake = _wakes.find(requestId);
    // Only the device that was asked may answer for its request.
    if (wake == _wakes.end() || wake->second.relayDeviceId != deviceId) return;
    const bool sent = message.value("sent", nlohmann::json()).is_boolean() && message["sent"].get<bool>();
    finishWake(requestId, sent);
  } else if (type == "auth") {
    peer.close(kPolicyViolation, "Protocol violation");
  }
  // Other types are ignored: newer clients may send what this server does not know.
}

void PresenceHub::onClosed(const std::string &deviceId, WsPeer &peer) {
  auto it = _devices.find(deviceId);
  if (it == _devices.end() || it->second.peer.get() != &peer) return;
  // Stores the time of the last message, not the time of the close, so a connection that went
  // quiet before dropping is not shown as seen later than it was.
  _ctx.db.run("UPDATE devices SET last_seen = ?1 WHERE id = ?2", it->second.lastMessage, deviceId);
  _devices.erase(it);
  g_debug("presence: device %s offline", deviceId.c_str());
}

bool PresenceHub::isOnline(const std::string &deviceId) const { return _devices.count(deviceId) != 0; }

std::optional<std::int64_t> PresenceHub::lastSeen(const std::string &deviceId) const {
  auto it = _devices.find(deviceId);
  if (it == _devices.end()) return std::nullopt;
  return it->second.lastMessage;
}

bool PresenceHub::acceptsShareRequests(const std::string &deviceId) const {
  auto it = _devices.find(deviceId);
  return it != _devices.end() && it->second.shareRequests;
}

// The map is unordered, so when several devices qualify, which one is returned is unspecified.
std::optional<std::string> PresenceHub::findRelay(const std::string &workspaceId, const std::string &except) const {
  for (const auto &[id, entry] : _devices) {
    if (id != except && entry.relay && entry.workspaceId == workspaceId) return id;
  }
  return std::nullopt;
}

// True means the message was handed to an online device's socket, not that it arrived.
bool PresenceHub::send(const std::string &deviceId, const nlohmann::json &message) {
  auto it = _devices.find(deviceId);
  if (it == _devices.end()) return false;
  it->second.peer->send(message);
  return true;
}

void PresenceHub::closeDevice(const std::string &deviceId, int code, const std::string &reason, bool abrupt) {
  auto it = _devices.find(deviceId);
  if (it == _devices.end()) return;
  // This copy keeps the socket alive during the call even if closing it erases the entry. The
  // entry itself is left for onClosed() to remove.
  auto peer = it->second.peer;
  if (abrupt) {
    peer->abort();
  } else {
    peer->close(code, reason);
  }
}

void PresenceHub::closeForToken(const std::string &tokenHash) {
  std::vector<std::shared_ptr<WsPeer>> peers;
  for (auto &[id, entry] : _devices) {
    if (entry.tokenHash == tokenHash) peers.push_back(entry.peer);
  }
  for (auto &peer : peers) peer->close(kPolicyViolation, "Signed out");
}

void PresenceHub::closeForUser(const std::string &userId) {
  std::vector<std::shared_ptr<WsPeer>> peers;
  for (auto &[id, entry] : _devices) {
    if (entry.userId == userId) peers.push_back(entry.peer);
  }
  for (auto &peer : peers) peer->close(kPolicyViolation, "Signed out");
}

// Registers the request, then asks the relay. If the relay is offline, send() returns false and
// that result is not used: the caller hears nothing until the timer reports no answer after
// timeoutMs.
void PresenceHub::requestWake(const std::string &relayDeviceId, const std::string &mac, int timeoutMs, WakeDone done) {
  const std::string requestId = crypto::newId();
  struct TimerData {
    PresenceHub *hub;
    std::string requestId;
  };
  // GLib owns this block and frees it through the destroy notify below, whether the timer fires or
  // is removed early.
  auto *data = new TimerData{this, requestId};
  PendingWake wake;
  wake.relayDeviceId = relayDeviceId;
  wake.done = std::move(done);
  wake.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeoutMs),
      [](gpointer p) -> gboolean {
        auto *d = static_cast<TimerData *>(p);
        auto it = d->hub->_wakes.find(d->requestId);
        if (it != d->hub->_wakes.end()) {
          // The timer is firing now and ends by returning G_SOURCE_REMOVE. Zeroing the id stops
          // finishWake() from removing the same source itself.
          it->second.timer = 0;
          d->hub->finishWake(d->requestId, std::nullopt);
        }
        return G_SOURCE_REMOVE;
      },
      data, [](gpointer p) { delete static_cast<TimerData *>(p); });
  _wakes[requestId] = std::move(wake);
  send(relayDeviceId, {{"type", "wake"}, {"mac", mac}, {"request", requestId}});
}

// The request leaves the map before its callback runs, so the callback may start another wake, and
// a late answer or second result finds nothing. An answer and a timeout therefore cannot both be
// reported.
void PresenceHub::finishWake(const std::string &requestId, std::optional<bool> sent) {
  auto it = _wakes.find(requestId);
  if (it == _wakes.end()) return;
  auto wake = std::move(it->second);
  _wakes.erase(it);
  if (wake.timer) g_source_remove(wake.timer);
  if (wake.done) wake.done(sent);
}

void PresenceHub::sweepIdle() {
  const auto now = g_get_monotonic_time();
  std::vector<std::shared_ptr<WsPeer>> idle;
  for (auto &[id, entry] : _devices) {
    // The limit is 60,000 ms times 1000, or 60,000,000 microseconds. With a sweep about every 10
    // seconds, a silent socket is closed roughly 60 to 70 seconds after its last message.
    if (now - entry.lastActivityUs > kIdleMs * 1000) idle.push_back(entry.peer);
  }
  // Not 1008: a quiet client may come straight back.
  for (auto &peer : idle) peer->close(1001, "Idle");
}

nlohmann::json PresenceHub::state() const {
  auto out = nlohmann::json::array();
  for (const auto &[id, entry] : _devices) {
    out.push_back({{"deviceId", id},
                   {"userId", entry.userId},
                   {"workspaceId", entry.workspaceId},
                   {"shareRequests", entry.shareRequests},
                   {"relay", entry.relay},
                   {"lastMessage", entry.lastMessage}});
  }
  return out;
}

void PresenceHub::closeAll() {
  std::vector<std::shared_ptr<WsPeer>> peers;
  for (auto &[id, entry] : _devices) peers.push_back(entry.peer);
  for (auto &peer : peers) peer->close(1001, "Server reset");
}

}  // namespace quvo::server
