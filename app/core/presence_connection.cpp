/*
 * Keeps one authenticated WebSocket to the server open and brings it back after a loss. connect()
 * drops the old socket, gathers the wake report, opens a new socket and hands it to attach(),
 * which installs the handlers, sends "auth" and starts the pings. Incoming text goes to
 * presenceMessage(), which emits share asks or has the owner send a wake packet and answers the
 * server. A close or a failed open leads to presenceLost(), which schedules the next connect().
 * Coroutines here can outlive their connection, so after a suspension they check life_ for the
 * object and the generation for the connection.
 */
#include "app/core/presence_connection.hpp"

#include <glib.h>

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/api.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {

namespace {

using quvo::async::Millis;
using nlohmann::json;

constexpr Millis kCloseWait{5000};

// A socket is never destroyed from inside one of its own callbacks: it is handed to the loop
// and released there.
void releaseLater(std::unique_ptr<quvo::net::WebSocket> socket) {
  if (!socket) {
    return;
  }
  // The shared holder makes the lambda copyable, which a captured unique_ptr would not.
  auto holder = std::make_shared<std::unique_ptr<quvo::net::WebSocket>>(std::move(socket));
  quvo::async::postToMain([holder] { holder->reset(); });
}

quvo::async::Task<void> awaitClosed(quvo::async::Completer<void> closed) { co_await closed; }

// Keeps a closing socket until the server answered its close frame (or the time limit
// passed), then releases it.
quvo::async::Task<void> finishClosing(quvo::async::Timers &timers,
                                      std::unique_ptr<quvo::net::WebSocket> socket,
                                      quvo::async::Completer<void> closed,
                                      quvo::async::Completer<void> done) {
  (void)co_await quvo::async::waitAtMost(timers, kCloseWait, awaitClosed(closed));
  releaseLater(std::move(socket));
  done.complete();
}

}  // namespace

PresenceConnection::PresenceConnection(Owner &owner, Api &api,
                                       quvo::net::WebSocketConnector &connector,
                                       quvo::async::Timers &timers, quvo::text::Random &random)
    : owner_(owner), api_(api), connector_(connector), timers_(timers), random_(random) {}

PresenceConnection::~PresenceConnection() {
  // The handlers hold a bare pointer to this object, so they must go before it does.
  if (presenceChannel_) {
    presenceChannel_->setHandlers({});
  }
}

bool PresenceConnection::current(std::uint64_t generation) const {
  return presenceGeneration_ == generation && !disposed_;
}

// This is an ordinary function, not a coroutine: all of its steps have run by the time the call
// returns, and only the wait for the close is left to the task. connect() depends on that.
quvo::async::Task<void> PresenceConnection::disconnect() {
  ++presenceGeneration_;
  lastPresenceMessage_.reset();
  heartbeat_.cancel();
  reconnectTimer_.cancel();
  std::unique_ptr<quvo::net::WebSocket> old = std::move(presenceChannel_);
  quvo::async::Completer<void> done;
  if (old && old->state() == quvo::net::WebSocketState::Open) {
    quvo::async::Completer<void> closed;
    // The handler captures the completer and not this object, so the old socket can finish closing
    // after the connection has been replaced or destroyed.
    old->setHandlers({.onText = nullptr,
                      .onBinary = nullptr,
                      .onError = nullptr,
                      .onClosed = [closed](int, std::string) mutable { closed.complete(); }});
    // No close code: this device simply goes away.
    old->close();
    quvo::async::spawn(finishClosing(timers_, std::move(old), closed, done));
  } else {
    if (old) {
      old->setHandlers({});
      releaseLater(std::move(old));
    }
    // With nothing to wait for, the returned task finds its completer already done.
    done.complete();
  }
  return awaitClosed(done);
}

quvo::async::Task<void> PresenceConnection::connect() {
  std::weak_ptr<int> life = life_;
  quvo::async::spawn(disconnect());
  // disconnect() has just raised the generation, so this number belongs to this attempt; a later
  // connect(), disconnect() or dispose() makes it stale.
  const std::uint64_t generation = presenceGeneration_;

  // These are copied before the first suspension, so "auth" describes the state at the time of the
  // call even if it changes while the socket opens.
  const std::optional<std::string> workspace = api_.workspaceId();
  const std::optional<std::string> deviceId = owner_.presenceDeviceId();
  const std::optional<std::string> token = api_.token();
  if (!deviceId || !token) {
    co_return;
  }

  // The owner may ask this after the connection is gone, so life is tested before current()
  // touches a member.
  std::function<bool()> stillCurrent = [this, life, generation] {
    return !life.expired() && current(generation);
  };
  json report = co_await owner_.wakeReport(*deviceId, std::move(stillCurrent));
  if (life.expired() || !current(generation)) {
    co_return;
  }

  quvo::net::WebSocketConnectRequest request;
  request.url = api_.socketUri();
  request.openTimeLimit = kOpenTimeLimit;
  quvo::net::WebSocketConnectResult result;
  bool failed = false;
  try {
    result = co_await connector_.connect(std::move(request));
  } catch (const std::exception &e) {
    g_debug("presence socket did not open: %s", e.what());
    failed = true;
  }
  // A destroyed object must be ruled out first, since everything below reads members.
  if (life.expired()) {
    co_return;
  }
  if (!failed && result.open() && !current(generation)) {
    // A newer connection or the end of the workspace came first.
    result.socket->close();
    releaseLater(std::move(result.socket));
    co_return;
  }
  // The order of the tests matters: attach() takes the socket only when one opened. A stale
  // attempt that failed ends quietly, because the newer one does its own reconnecting.
  if (failed || !result.open() ||
      !attach(std::move(result.socket), generation, *token, *deviceId, workspace, report)) {
    if (current(generation)) {
      presenceLost();
    }
  }
}

bool PresenceConnection::attach(std::unique_ptr<quvo::net::WebSocket> socket,
                                std::uint64_t generation, const std::string &token,
                                const std::string &deviceId,
                                const std::optional<std::string> &workspace,
                                const json &report) {
  // Stored before the send, so that when the send fails presenceLost() finds the socket and
  // releases it.
  presenceChannel_ = std::move(socket);
  json auth = json::object();
  auth["type"] = "auth";
  auth["token"] = token;
  auth["deviceId"] = deviceId;
  if (workspace) {
    auth["workspace"] = *workspace;
  }
  auth["shareRequests"] = true;
  // Report entries are added last, so one with the same name as a field above replaces it.
  if (report.is_object()) {
    for (const auto &[key, value] : report.items()) {
      auth[key] = value;
    }
  }
  quvo::net::WebSocket::Handlers handlers;
  handlers.onText = [this, generation](std::string text) {
    // Any text counts as a sign of life, before it is parsed. Resetting the count brings the delay
    // after the next loss back to about 1 s.
    reconnectAttempts_ = 0;
    lastPresenceMessage_ = timers_.now();
    if (current(generation)) {
      quvo::async::spawn(presenceMessage(std::move(text), generation));
    }
  };
  // Socket errors are followed by the close, which decides what happens next.
  handlers.onError = [](std::string) {};
  handlers.onClosed = [this, generation](int code, std::string) {
    onSocketClosed(generation, code);
  };
  presenceChannel_->setHandlers(std::move(handlers));
  if (!presenceChannel_->sendText(auth.dump())) {
    return false;
  }
  heartbeat_ = timers_.every(kHeartbeatPeriod, [this] {
    if (presenceChannel_) {
      // A ping on a socket that just closed is simply not sent.
      (void)presenceChannel_->sendText(R"({"type":"ping"})");
    }
  });
  return true;
}

void PresenceConnection::onSocketClosed(std::uint64_t generation, int code) {
  if (!current(generation)) {
    return;
  }
  if (code == quvo::net::kClosePolicyViolation) {
    // The server refuses this device (revoked token, stopped member, deleted device): keep
    // quiet until something changes.
    heartbeat_.cancel();
    return;
  }
  presenceLost();
}

void PresenceConnection::presenceLost() {
  heartbeat_.cancel();
  if (presenceChannel_) {
    // This can run inside the socket's own onClosed handler, so the socket is silenced and handed
    // to the loop instead of being destroyed here.
    presenceChannel_->setHandlers({});
    releaseLater(std::move(presenceChannel_));
  }
  if (disposed_ || !api_.token() || !owner_.presenceDeviceId()) {
    return;
  }
  // The delay is 2 to the power of the attempts so far: 0 gives 1 s, 4 gives 16 s, and from 5 on
  // it stays at 30 s. On the third loss in a row the base is 4 s; a random draw of 0.25 makes the
  // factor 0.9 and the delay 3600 ms.
  const double baseSeconds = reconnectAttempts_ < 5 ? std::ldexp(1.0, reconnectAttempts_) : 30.0;
  ++reconnectAttempts_;
  const double jitter = 0.8 + 0.4 * random_.nextDouble();
  const auto delay = Millis(std::llround(baseSeconds * 1000.0 * jitter));
  reconnectTimer_.cancel();
  reconnectTimer_ = timers_.after(delay, [this] { quvo::async::spawn(connect()); });
}

void PresenceConnection::resumePresence() {
  if (disposed_ || !api_.token() || !owner_.presenceDeviceId()) {
    return;
  }
  // A connection that has not received any message yet is replaced as well, and so is one last
  // heard from exactly 25 s ago.
  if (presenceChannel_ && lastPresenceMessage_ &&
      timers_.now() - *lastPresenceMessage_ < kStaleAfter) {
    return;
  }
  reconnectAttempts_ = 0;
  quvo::async::spawn(connect());
}

quvo::async::Task<void> PresenceConnection::presenceMessage(std::string text,
                                                            std::uint64_t generation) {
  // Text that is not a JSON object is dropped without an exception.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    co_return;
  }
  const auto type = message.find("type");
  const std::string kind = type != message.end() && type->is_string() ? type->get<std::string>()
                                                                     : std::string();
  if (kind == "share.ask" || kind == "share.ask.closed") {
    if (!disposed_) {
      shareAsks_.emit(message);
    }
    co_return;
  }
  if (kind != "wake" || !owner_.wakeRelayEnabled()) {
    co_return;
  }
  const auto macField = message.find("mac");
  std::string mac = macField != message.end() && macField->is_string()
                        ? macField->get<std::string>()
                        : std::string();
  std::weak_ptr<int> life = life_;
  // Remembered only for comparison after the wait and not dereferenced, since the socket may be
  // released in the meantime.
  quvo::net::WebSocket *socket = presenceChannel_.get();
  bool sent = false;
  try {
    sent = co_await owner_.sendWakePacket(std::move(mac));
  } catch (const std::exception &e) {
    g_debug("wake packet not sent: %s", e.what());
    // Whatever kept the packet from going out, the server still hears that it did not.
    sent = false;
  }
  if (life.expired()) {
    co_return;
  }
  const auto request = message.find("request");
  // The answer goes out only on the socket that brought the request. A wake without a text
  // "request" is still carried out, but there is nothing to answer it with.
  if (request == message.end() || !request->is_string() || !current(generation) ||
      !presenceChannel_ || presenceChannel_.get() != socket) {
    co_return;
  }
  json result = {{"type", "wake.result"}, {"request", request->get<std::string>()}, {"sent", sent}};
  (void)presenceChannel_->sendText(result.dump());
}

void PresenceConnection::dispose() {
  // From here on current() is false for every generation, so suspended work stops at its next
  // check.
  disposed_ = true;
  ++presenceGeneration_;
  reconnectTimer_.cancel();
  heartbeat_.cancel();
  if (presenceChannel_) {
    // Handlers are removed before the close, so closing is not reported back as a loss.
    presenceChannel_->setHandlers({});
    presenceChannel_->close();
  }
  shareAsks_.dispose();
}

}  // namespace quvo::app
