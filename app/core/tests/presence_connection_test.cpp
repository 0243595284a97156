// The presence connection against in-memory sockets, a virtual clock and a scripted random
// source: the "auth" message, pings, the reconnect back-off with its jitter, close code 1008,
// resuming, the share-ask stream and wake requests.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/api.hpp"
#include "app/core/presence_connection.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/text/seeded_random.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::net::WebSocketConnectOutcome;
using quvo::net::testing::FakeWebSocketConnector;
using quvo::net::testing::InMemoryWebSocket;

// Plays the owner that the connection asks for its device id, wake report and relay setting. The
// fields are public so that a test can change an answer between two steps.
class FakeOwner final : public PresenceConnection::Owner {
 public:
  std::optional<std::string> deviceId = "dev-1";
  json report = json::object();
  bool relay = false;
  std::vector<std::string> wakes;
  std::function<bool(const std::string &)> wakeAnswer = [](const std::string &) { return true; };

  std::optional<std::string> presenceDeviceId() const override { return deviceId; }
  quvo::async::Task<json> wakeReport(std::string, std::function<bool()>) override {
    co_return report;
  }
  bool wakeRelayEnabled() const override { return relay; }
  quvo::async::Task<bool> sendWakePacket(std::string mac) override {
    // Recorded before wakeAnswer runs, so a request whose answer throws is still counted.
    wakes.push_back(mac);
    co_return wakeAnswer(mac);
  }
};

class PresenceTest : public ::testing::Test {
 protected:
  PresenceTest() : api("http://127.0.0.1:8080", timers), connector(timers) {
    api.setToken("tok");
  }

  // The tests read connector.attempts() straight after this call, so they rely on connect()
  // reaching the connector before spawn returns.
  void start() { quvo::async::spawn(presence.connect()); }
  // Lets the in-memory sockets deliver what is queued.
  bool settle(const std::function<bool()> &until) {
    return quvo::async::runUntil(until, Millis(3000));
  }
  InMemoryWebSocket *server(std::size_t attempt) { return connector.server(attempt); }
  // The delay of the reconnect that is armed now.
  Millis armedDelay() {
    EXPECT_TRUE(presence.reconnectPending());
    // With no timer armed this gives -1, which lies below the lower bounds the back-off test
    // checks and so fails there.
    return timers.nextDue().value_or(Millis(-1));
  }
  // Lets the pending reconnect fire and its attempt fail.
  void failNextAttempt() {
    // The failure has to be scripted first, because the attempt is made while advance() runs the
    // due timer.
    connector.failNext(WebSocketConnectOutcome::TransportFailed);
    timers.advance(*timers.nextDue());
  }
  // Collects what the client sends on one attempt, parsed, under that attempt's index. The attempt
  // must already have its server end, and the tests call this before settling so that the queued
  // "auth" message lands in the inbox.
  void listen(std::size_t attempt) {
    quvo::net::WebSocket::Handlers handlers;
    handlers.onText = [this, attempt](std::string text) {
      inbox[attempt].push_back(json::parse(text));
    };
    server(attempt)->setHandlers(std::move(handlers));
  }

  // Members are built in declaration order and destroyed in reverse. The timers come before the
  // api and connector that are built from them, and presence follows everything its constructor is
  // given.
  quvo::async::FakeTimers timers;
  quvo::text::SeededRandom random{7};
  Api api;
  FakeWebSocketConnector connector;
  FakeOwner owner;
  PresenceConnection presence{owner, api, connector, timers, random};
  std::map<std::size_t, std::vector<json>> inbox;
};

TEST_F(PresenceTest, AuthNamesTheWorkspaceOnlyOutsideTheHomeWorkspace) {
  owner.report = {{"wake", nullptr}, {"wakeRelay", true}};
  start();
  ASSERT_EQ(connector.attempts(), 1u);
  EXPECT_EQ(connector.request(0).url, "ws://127.0.0.1:8080/ws");
  EXPECT_TRUE(connector.request(0).protocols.empty());
  EXPECT_EQ(connector.request(0).openTimeLimit, Millis(8000));
  listen(0);
  ASSERT_TRUE(settle([&] { return inbox[0].size() == 1; }));
  EXPECT_EQ(inbox[0][0], json({{"type", "auth"},
                               {"token", "tok"},
                               {"deviceId", "dev-1"},
                               {"shareRequests", true},
                               {"wake", nullptr},
                               {"wakeRelay", true}}));

  api.setWorkspaceId("ws-2");
  // An empty report adds no fields, so the second "auth" has neither wake nor wakeRelay. The first
  // one kept wake as an explicit null.
  owner.report = json::object();
  start();
  ASSERT_EQ(connector.attempts(), 2u);
  listen(1);
  ASSERT_TRUE(settle([&] { return inbox[1].size() == 1; }));
  EXPECT_EQ(inbox[1][0], json({{"type", "auth"},
                               {"token", "tok"},
                               {"deviceId", "dev-1"},
                               {"workspace", "ws-2"},
                               {"shareRequests", true}}));
  // The first socket was closed when the second connection replaced it.
  EXPECT_TRUE(settle([&] {
    return server(0)->state() == quvo::net::WebSocketState::Closed;
  }));
}

TEST_F(PresenceTest, NoConnectionWithoutDeviceOrToken) {
  owner.deviceId.reset();
  start();
  // The first start had a token but no device id; this one has a device id but no token. Either
  // gap alone must keep the attempt count at zero.
  api.setToken(std::nullopt);
  owner.deviceId = "dev-1";
  start();
  EXPECT_EQ(connector.attempts(), 0u);
}

TEST_F(PresenceTest, PingsEveryTwentySeconds) {
  start();
  listen(0);
  ASSERT_TRUE(settle([&] { return inbox[0].size() == 1; }));
  timers.advance(Millis(19999));
  timers.advance(Millis(1));
  ASSERT_TRUE(settle([&] { return inbox[0].size() == 2; }));
  EXPECT_EQ(inbox[0][1], json({{"type", "ping"}}));
  // No pong was ever sent back, yet the next ping still goes out on schedule.
  timers.advance(Millis(20000));
  ASSERT_TRUE(settle([&] { return inbox[0].size() == 3; }));
}

TEST_F(PresenceTest, BacksOffWithJitterAndAnyMessageResetsTheCount) {
  // The shortest and the longest jitter first, then whatever the seed gives.
  random.queueDouble(0.0);
  // The jitter spans 0.8 to 1.2 times the base. A draw of 0.0 turns 1 s into 800 ms, and one just
  // under 1 turns 2 s into 2400 ms after rounding.
  random.queueDouble(0.999999);
  connector.failNext(WebSocketConnectOutcome::TransportFailed);
  start();
  // Base delays in seconds: they double up to 16, then stay at 30 where doubling would give 32.
  const int bases[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (std::size_t i = 0; i < std::size(bases); ++i) {
    SCOPED_TRACE("loss " + std::to_string(i + 1));
    const Millis delay = armedDelay();
    EXPECT_GE(delay.count(), std::lround(bases[i] * 800.0));
    EXPECT_LE(delay.count(), std::lround(bases[i] * 1200.0));
    if (i == 0) {
      EXPECT_EQ(delay, Millis(800));
    }
    if (i == 1) {
      EXPECT_EQ(delay, Millis(2400));
    }
    failNextAttempt();
  }
  // One loss before the loop and eight inside it make nine.
  EXPECT_EQ(presence.reconnectAttempts(), 9);

  // This time the socket opens; one message from the server, then the connection drops.
  const std::size_t open = connector.attempts();
  timers.advance(*timers.nextDue());
  ASSERT_EQ(connector.attempts(), open + 1);
  ASSERT_NE(server(open), nullptr);
  EXPECT_TRUE(server(open)->sendText(R"({"type":"pong"})"));
  // The drop must wait until the message has been handled. Otherwise the count would still stand
  // at nine or more and the next delay would come from the 30 s base.
  ASSERT_TRUE(settle([&] { return presence.reconnectAttempts() == 0; }));
  server(open)->drop();
  ASSERT_TRUE(settle([&] { return presence.reconnectPending(); }));
  const Millis delay = armedDelay();
  EXPECT_GE(delay, Millis(800));
  EXPECT_LE(delay, Millis(1200));
}

TEST_F(PresenceTest, OpeningMayTakeAtMostEightSeconds) {
  // In this mode the attempt neither opens nor fails by itself, so only the time limit can end it:
  // nothing at 7999 ms, a reconnect armed at 8000 ms.
  connector.setMode(FakeWebSocketConnector::Mode::Hold);
  start();
  ASSERT_TRUE(connector.pending(0));
  timers.advance(Millis(7999));
  EXPECT_FALSE(presence.reconnectPending());
  timers.advance(Millis(1));
  EXPECT_FALSE(connector.pending(0));
  EXPECT_TRUE(presence.reconnectPending());
}

TEST_F(PresenceTest, CloseCode1008StopsUntilResumed) {
  start();
  listen(0);
  server(0)->close(1008, "device removed");
  // The heartbeat stopping shows that the close has reached the connection. Advancing the clock
  // earlier could pass before there was anything to observe.
  ASSERT_TRUE(settle([&] { return !presence.heartbeatActive(); }));
  // Give a stray timer every chance to fire.
  timers.advance(Millis(120000));
  EXPECT_FALSE(presence.reconnectPending());
  EXPECT_EQ(connector.attempts(), 1u);
  // The channel object stays after this close, whereas disconnect() leaves a null one.
  EXPECT_NE(presence.presenceChannel(), nullptr);

  presence.resumePresence();
  EXPECT_EQ(connector.attempts(), 2u);
  EXPECT_EQ(presence.reconnectAttempts(), 0);
  EXPECT_TRUE(presence.heartbeatActive());
}

TEST_F(PresenceTest, ResumeReconnectsOnlyAStaleConnection) {
  start();
  listen(0);
  EXPECT_TRUE(server(0)->sendText(R"({"type":"pong"})"));
  ASSERT_TRUE(settle([&] { return presence.lastPresenceMessage().has_value(); }));
  // The server's answers to the pings would keep it fresh; here it stays silent.
  timers.advance(Millis(10000));
  presence.resumePresence();
  EXPECT_EQ(connector.attempts(), 1u);
  // The last message is now 30 s old instead of 10 s, and resuming replaces the connection. The
  // client's own ping at 20 s does not count as a sign of life.
  timers.advance(Millis(20000));
  presence.resumePresence();
  EXPECT_EQ(connector.attempts(), 2u);
}

TEST_F(PresenceTest, ShareAsksArePassedOnWhole) {
  std::vector<json> asks;
  auto subscription = presence.shareAsks().addListener([&](const json &ask) { asks.push_back(ask); });
  start();
  const json ask = {{"type", "share.ask"}, {"askId", "a1"}, {"name", "Sam"}, {"extra", {1, 2}}};
  // Text that is not JSON and a type that is not known are passed over without ending the
  // connection, so the two share messages behind them still arrive.
  EXPECT_TRUE(server(0)->sendText("not json"));
  EXPECT_TRUE(server(0)->sendText(R"({"type":"something.else"})"));
  EXPECT_TRUE(server(0)->sendText(ask.dump()));
  EXPECT_TRUE(server(0)->sendText(R"({"type":"share.ask.closed","askId":"a1"})"));
  ASSERT_TRUE(settle([&] { return asks.size() == 2; }));
  // Compared as a whole object, so fields the connection has no use for, such as extra, must
  // survive.
  EXPECT_EQ(asks[0], ask);
  EXPECT_EQ(asks[1], json({{"type", "share.ask.closed"}, {"askId", "a1"}}));
}

TEST_F(PresenceTest, WakeRequestsAreRelayedAndAnswered) {
  start();
  listen(0);
  ASSERT_TRUE(settle([&] { return inbox[0].size() == 1; }));

  // Relaying off: no packet and no answer.
  EXPECT_TRUE(server(0)->sendText(R"({"type":"wake","mac":"aa:bb:cc:dd:ee:ff","request":"r0"})"));
  EXPECT_TRUE(server(0)->sendText(R"({"type":"marker"})"));
  ASSERT_TRUE(settle([&] { return presence.lastPresenceMessage().has_value(); }));
  // The predicate is never true, so this runs for the full 50 ms and gives an unwanted packet or
  // answer time to show up.
  quvo::async::runUntil([] { return false; }, Millis(50));
  EXPECT_TRUE(owner.wakes.empty());

  owner.relay = true;
  // Covers the three outcomes of a send: true, false and an exception. The exception is reported
  // to the server as sent false, just like a plain refusal.
  owner.wakeAnswer = [](const std::string &mac) {
    if (mac == "explode") {
      throw std::runtime_error("the packet could not be built");
    }
    return mac == "aa:bb:cc:dd:ee:ff";
  };
  EXPECT_TRUE(server(0)->sendText(R"({"type":"wake","mac":"aa:bb:cc:dd:ee:ff","request":"r1"})"));
  EXPECT_TRUE(server(0)->sendText(R"({"type":"wake","mac":"zz","request":"r2"})"));
  EXPECT_TRUE(server(0)->sendText(R"({"type":"wake","mac":"explode","request":"r3"})"));
  // Without a request id there is nothing to answer. The packet still goes out, which is why four
  // wakes are recorded but only three results follow the "auth" message.
  EXPECT_TRUE(server(0)->sendText(R"({"type":"wake","mac":"aa:bb:cc:dd:ee:ff"})"));
  ASSERT_TRUE(settle([&] { return inbox[0].size() == 4; }));
  EXPECT_EQ(inbox[0][1], json({{"type", "wake.result"}, {"request", "r1"}, {"sent", true}}));
  EXPECT_EQ(inbox[0][2], json({{"type", "wake.result"}, {"request", "r2"}, {"sent", false}}));
  EXPECT_EQ(inbox[0][3], json({{"type", "wake.result"}, {"request", "r3"}, {"sent", false}}));
  EXPECT_EQ(owner.wakes.size(), 4u);
}

TEST_F(PresenceTest, DisconnectAndDisposeSilenceEverything) {
  start();
  ASSERT_NE(server(0), nullptr);
  bool closed = false;
  // The lambda is a temporary that is gone once spawn returns, while its coroutine may still be
  // suspended. Captures would dangle, so both references are passed as parameters, which the
  // coroutine frame keeps.
  quvo::async::spawn([](PresenceConnection &p, bool &c) -> quvo::async::Task<void> {
    co_await p.disconnect();
    c = true;
  }(presence, closed));
  ASSERT_TRUE(settle([&] { return closed; }));
  EXPECT_EQ(presence.presenceChannel(), nullptr);
  EXPECT_FALSE(presence.heartbeatActive());
  timers.advance(Millis(120000));
  EXPECT_EQ(connector.attempts(), 1u);

  start();
  ASSERT_EQ(connector.attempts(), 2u);
  std::vector<json> asks;
  auto subscription = presence.shareAsks().addListener([&](const json &ask) { asks.push_back(ask); });
  // The socket is still open on the server's side, so the ask below is sent successfully but must
  // not reach the listener, and the drop must not arm a reconnect.
  presence.dispose();
  EXPECT_TRUE(server(1)->sendText(R"({"type":"share.ask","askId":"a"})"));
  server(1)->drop();
  quvo::async::runUntil([] { return false; }, Millis(50));
  timers.advance(Millis(120000));
  EXPECT_TRUE(asks.empty());
  EXPECT_EQ(connector.attempts(), 2u);
  // Disposal is final: resuming opens a new connection after close code 1008, but not here.
  presence.resumePresence();
  EXPECT_EQ(connector.attempts(), 2u);
}

}  // namespace
}  // namespace quvo::app
