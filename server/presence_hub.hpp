#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace quvo::server {

struct ServerContext;
class WsPeer;

// The presence sockets of enrolled devices: which device is online, what it reported in
// its "auth" (asks to share, wake address, relaying), and the wake requests waiting for a
// relaying device's "wake.result".
class PresenceHub {
public:
  // Outcome of a relayed wake: true = packet sent, false = the relay failed, nothing = no answer.
  using WakeDone = std::function<void(std::optional<bool> sent)>;

  explicit PresenceHub(ServerContext &ctx);
  ~PresenceHub();
  PresenceHub(const PresenceHub &) = delete;
  PresenceHub &operator=(const PresenceHub &) = delete;

  // Takes over a socket whose first message was a presence "auth".
  void authenticate(const std::shared_ptr<WsPeer> &peer, const nlohmann::json &auth);

  [[nodiscard]] bool isOnline(const std::string &deviceId) const;
  // Last message time of an online device, else nothing.
  [[nodiscard]] std::optional<std::int64_t> lastSeen(const std::string &deviceId) const;
  [[nodiscard]] bool acceptsShareRequests(const std::string &deviceId) const;
  // An online device of the workspace that relays wake packets, other than `except`.
  [[nodiscard]] std::optional<std::string> findRelay(const std::string &workspaceId, const std::string &except) const;

  bool send(const std::string &deviceId, const nlohmann::json &message);
  void closeDevice(const std::string &deviceId, int code, const std::string &reason, bool abrupt = false);
  // Revocations: every socket signed in with the token, or by the user, closes with 1008.
  void closeForToken(const std::string &tokenHash);
  void closeForUser(const std::string &userId);

  // Sends "wake" to `relayDeviceId` and reports its "wake.result" within `timeoutMs`.
  void requestWake(const std::string &relayDeviceId, const std::string &mac, int timeoutMs, WakeDone done);

  [[nodiscard]] nlohmann::json state() const;
  void closeAll();

private:
  struct Entry {
    std::shared_ptr<WsPeer> peer;
    std::string userId;
    std::string workspaceId;
    std::string tokenHash;
    bool shareRequests = false;
    bool relay = false;
    std::int64_t lastMessage = 0;
    std::int64_t lastActivityUs = 0;  // monotonic, for the idle sweep
  };
  struct PendingWake {
    std::string relayDeviceId;
    WakeDone done;
    unsigned timer = 0;
  };

  void onText(const std::string &deviceId, WsPeer &peer, std::string_view text);
  void onClosed(const std::string &deviceId, WsPeer &peer);
  void finishWake(const std::string &requestId, std::optional<bool> sent);
  void sweepIdle();

  ServerContext &_ctx;
  std::unordered_map<std::string, Entry> _devices;
  std::unordered_map<std::string, PendingWake> _wakes;
  unsigned _sweepTimer = 0;
};

}  // namespace quvo::server
