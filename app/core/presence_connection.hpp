#pragma once
// The presence connection: one WebSocket to the server while a user is signed in and this
// computer is enrolled as a device. Through it the server knows the device is online and
// accepts asks to share its screen, delivers those asks ("share.ask", "share.ask.closed"),
// and asks this computer to relay wake-on-LAN packets ("wake", answered by "wake.result").
//
// Lifecycle: `connect` opens a new connection (replacing any old one), `disconnect` ends it.
// After a loss it reconnects by itself after 1, 2, 4, 8 and 16 s and then every 30 s, each
// delay stretched or shortened by up to a fifth at random so that many devices do not come
// back at the same instant; any message from the server starts the count again. Close code
// 1008 means the server refuses this device: no reconnect until `resumePresence`, a new
// enrolment, a workspace switch or a change of the wake settings.
//
// Every callback of a connection carries the generation it was made for; each connect and
// disconnect raises the generation, so whatever an older connection still reports is ignored.
// The application state that owns the connection (`Workspace`) supplies the token, device and
// wake settings through `Owner`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/net/web_socket.hpp"
#include "platform/text/random.hpp"
#include "platform/ui/signal.hpp"

namespace quvo::app {

class Api;

class PresenceConnection {
 public:
  // What the connection needs of the state that owns it.
  class Owner {
   public:
    virtual ~Owner() = default;
    // This computer's device id; no connection without one.
    [[nodiscard]] virtual std::optional<std::string> presenceDeviceId() const = 0;
    // The wake report entries of the "auth" message. `current` tells whether the connection
    // they are for is still the current one once the preferences are read.
    [[nodiscard]] virtual quvo::async::Task<nlohmann::json> wakeReport(
        std::string deviceId, std::function<bool()> current) = 0;
    // Whether this computer relays wake requests for others.
    [[nodiscard]] virtual bool wakeRelayEnabled() const = 0;
    // Sends a magic packet for `mac`; true when one went out.
    [[nodiscard]] virtual quvo::async::Task<bool> sendWakePacket(std::string mac) = 0;
  };

  static constexpr quvo::async::Millis kOpenTimeLimit{8000};
  static constexpr quvo::async::Millis kHeartbeatPeriod{20000};
  static constexpr quvo::async::Millis kStaleAfter{25000};

  PresenceConnection(Owner &owner, Api &api, quvo::net::WebSocketConnector &connector,
                     quvo::async::Timers &timers, quvo::text::Random &random);
  ~PresenceConnection();
  PresenceConnection(const PresenceConnection &) = delete;
  PresenceConnection &operator=(const PresenceConnection &) = delete;

  // Opens a new connection in place of any old one. Ends without a connection when there is
  // no device id or no token; failures to open lead to a reconnect, never to the caller.
  [[nodiscard]] quvo::async::Task<void> connect();
  // Drops the connection at once (no more callbacks, no reconnect, no pings); the task that
  // it gives ends once the old socket has closed (or after a short time limit).
  [[nodiscard]] quvo::async::Task<void> disconnect();
  // Reconnects unless the connection is there and heard from within the last 25 s.
  void resumePresence();
  // Stops everything for good: no reconnect, no event; the socket's sending side is closed.
  void dispose();

  // Every "share.ask" and "share.ask.closed" message, as the server sent it.
  [[nodiscard]] quvo::ui::Signal<const nlohmann::json &> &shareAsks() { return shareAsks_; }

  // The open (or, after the server refused this device, closed) socket; null otherwise.
  [[nodiscard]] quvo::net::WebSocket *presenceChannel() const { return presenceChannel_.get(); }
  [[nodiscard]] bool heartbeatActive() const { return heartbeat_.active(); }
  [[nodiscard]] bool reconnectPending() const { return reconnectTimer_.active(); }
  [[nodiscard]] int reconnectAttempts() const { return reconnectAttempts_; }
  [[nodiscard]] std::uint64_t presenceGeneration() const { return presenceGeneration_; }
  [[nodiscard]] std::optional<quvo::async::Millis> lastPresenceMessage() const {
    return lastPresenceMessage_;
  }

 private:
  // Makes `socket` the connection and sends "auth"; false when the send failed.
  bool attach(std::unique_ptr<quvo::net::WebSocket> socket, std::uint64_t generation,
              const std::string &token, const std::string &deviceId,
              const std::optional<std::string> &workspace, const nlohmann::json &report);
  void presenceLost();
  quvo::async::Task<void> presenceMessage(std::string text, std::uint64_t generation);
  void onSocketClosed(std::uint64_t generation, int code);
  bool current(std::uint64_t generation) const;

  Owner &owner_;
  Api &api_;
  quvo::net::WebSocketConnector &connector_;
  quvo::async::Timers &timers_;
  quvo::text::Random &random_;

  std::unique_ptr<quvo::net::WebSocket> presenceChannel_;
  quvo::async::Timer heartbeat_;
  quvo::async::Timer reconnectTimer_;
  int reconnectAttempts_ = 0;
  std::uint64_t presenceGeneration_ = 0;
  std::optional<quvo::async::Millis> lastPresenceMessage_;
  bool disposed_ = false;
  quvo::ui::Signal<const nlohmann::json &> shareAsks_;
  // Coroutines suspended across a connect or a wake check this before touching the object.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
