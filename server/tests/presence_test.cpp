// Presence sockets: online state, ping, wake relayed through a device on the same network.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

// Each test starts its own server with one account that owns two enrolled devices. Neither device
// has a socket yet, so both begin offline, and a test decides which one comes online and in what
// order.
class PresenceTest : public ServerTest {
protected:
  void SetUp() override {
    // The base must run first: seedUser and enrol send their requests through the client it
    // creates.
    ServerTest::SetUp();
    ann = seedUser("ann@example.org", "Ann");
    sleeper = enrol(ann, "sleeper");
    relay = enrol(ann, "relay");
  }
  // Hands back the open request instead of waiting for it, so that a test can play the relay's
  // part before the server answers.
  std::shared_ptr<PendingReply> wake() {
    return http->start("POST", "/api/devices/" + sleeper + "/wake", std::string("{}"), ann.token);
  }
  // Asks the server anew on each call, so it can be polled inside waitUntil. A device missing from
  // the list gives null, which equals neither true nor false, so a vanished device is not taken
  // for an offline one.
  json deviceRow(const std::string &id) {
    const Reply reply = http->call("GET", "/api/devices", std::nullopt, ann.token);
    for (const auto &d : reply.body["devices"]) {
      if (d["id"] == id) return d;
    }
    return json();
  }

  Account ann;
  std::string sleeper;
  std::string relay;
};

TEST_F(PresenceTest, AuthMarksTheDeviceOnlineAndStoresItsWakeAddress) {
  EXPECT_EQ(deviceRow(sleeper)["online"], false);
  {
    auto socket = presenceSocket(ann, sleeper, {{"wake", {{"mac", "AA-BB-CC-DD-EE-01"}, {"relay", false}, {"receipt", false}}}});
    const json row = deviceRow(sleeper);
    EXPECT_EQ(row["online"], true);
    EXPECT_EQ(row["can_wake"], true);
    EXPECT_GT(row["last_seen"].get<std::int64_t>(), 0);
    // A newer socket for the same device replaces the old one.
    auto newer = presenceSocket(ann, sleeper);
    // 1000 is the normal closure code: the older socket is ended in good order, not as a refusal.
    EXPECT_EQ(socket->waitClosed(), 1000);
    EXPECT_EQ(deviceRow(sleeper)["online"], true);
    EXPECT_EQ(deviceRow(sleeper)["can_wake"], true) << "no wake key leaves the address as it was";
  }
  // Both sockets went out of scope with the block, but the server learns of that only when the
  // closes reach it, hence the polling.
  ASSERT_TRUE(waitUntil([&] { return deviceRow(sleeper)["online"] == false; }));
  // "wake": null clears the address.
  auto cleared = presenceSocket(ann, sleeper, {{"wake", nullptr}});
  EXPECT_EQ(deviceRow(sleeper)["can_wake"], false);
}

TEST_F(PresenceTest, WakeIsRelayedAndItsResultReported) {
  {
    // A short visit that leaves a wake address behind; once the socket is gone the device is
    // offline and can be woken, which the rest of the test builds on.
    auto once = presenceSocket(ann, sleeper, {{"wake", {{"mac", "aa:bb:cc:dd:ee:01"}, {"relay", false}}}});
  }
  ASSERT_TRUE(waitUntil([&] { return deviceRow(sleeper)["online"] == false; }));

  const Reply noRelay = wake()->wait();
  EXPECT_EQ(noRelay.status, 409);
  EXPECT_EQ(noRelay.error(), "No device on its network is online to wake it.");

  auto relaySocket = presenceSocket(ann, relay, {{"wakeRelay", true}, {"wake", nullptr}});
  struct Case {
    const char *name;
    std::optional<bool> sent;  // nothing = the relay never answers
    int status;
  } cases[] = {{"sent", true, 200}, {"failed", false, 502}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The request must still be open here: its reply depends on the result the relay socket sends
    // further down, so waiting first would only run into the time-out.
    auto pending = wake();
    const json request = relaySocket->expect("wake");
    EXPECT_EQ(request["mac"], "aa:bb:cc:dd:ee:01");
    ASSERT_TRUE(request["request"].is_string());
    // The id goes back unchanged to tie this result to the wake request that is waiting for it.
    relaySocket->send({{"type", "wake.result"}, {"request", request["request"]}, {"sent", *c.sent}});
    const Reply reply = pending->wait();
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    if (c.status == 200) {
      EXPECT_EQ(reply.body["confirmed"], true);
      EXPECT_EQ(reply.body["relay"], "relay");
    } else {
      EXPECT_EQ(reply.error(), "A connected device could not send the wake packet.");
    }
  }

  // With the relay still connected, the refusal can only come from the sleeper's own socket.
  auto online = presenceSocket(ann, sleeper);
  const Reply already = wake()->wait();
  EXPECT_EQ(already.status, 409);
  EXPECT_EQ(already.error(), "This device is already online.");
}

TEST_F(PresenceTest, ADeviceWithoutAnAddressCannotBeWoken) {
  // A willing relay is online, so the error has to name the missing address and not a missing
  // relay.
  auto relaySocket = presenceSocket(ann, relay, {{"wakeRelay", true}});
  const Reply reply = wake()->wait();
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.error(), "This device is not set up to be woken.");
}

TEST_F(PresenceTest, ForeignOrUnknownDevicesAndBadTokensAreClosedWith1008) {
  const Account bob = seedUser("bob@example.org", "Bob");
  const std::string bobDevice = enrol(bob, "bob-pc");
  struct Case {
    const char *name;
    json auth;
  } cases[] = {
      {"another user's device", {{"type", "auth"}, {"token", ann.token}, {"deviceId", bobDevice}}},
      {"unknown device", {{"type", "auth"}, {"token", ann.token}, {"deviceId", "'; DROP TABLE devices; --"}}},
      {"unknown token", {{"type", "auth"}, {"token", "nope"}, {"deviceId", sleeper}}},
      {"token of wrong type", {{"type", "auth"}, {"token", 42}, {"deviceId", sleeper}}},
      {"workspace not a member of", {{"type", "auth"}, {"token", ann.token}, {"deviceId", sleeper},
                                     {"workspace", bob.workspaceId}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The auth message is sent by hand because presenceSocket would wait for a pong, and a refused
    // socket never sends one. 1008 is the WebSocket code for a policy violation.
    auto socket = openSocket();
    socket->send(c.auth);
    EXPECT_EQ(socket->waitClosed(), 1008);
  }
  // Bob's device is still listed, so the SQL text sent as a device id did not touch the table.
  EXPECT_EQ(http->call("GET", "/api/devices", std::nullopt, bob.token).body["devices"].size(), 1u);
}

TEST_F(PresenceTest, ServerMessagesAndForcedClosesReachTheDevice) {
  auto socket = presenceSocket(ann, sleeper);
  // The test endpoint makes the server push a message to the device. presenceSocket has already
  // seen its pong, so the socket is registered by now.
  ASSERT_EQ(http->call("POST", "/test/sockets/send",
                       json{{"deviceId", sleeper}, {"message", {{"type", "share.ask.closed"}, {"askId", "a1"}}}})
                .status,
            200);
  EXPECT_EQ(socket->expect("share.ask.closed")["askId"], "a1");
  ASSERT_EQ(http->call("POST", "/test/sockets/close", json{{"deviceId", sleeper}, {"code", 1008}}).status, 200);
  EXPECT_EQ(socket->waitClosed(), 1008);
}

}  // namespace
}  // namespace quvo::server::testing
