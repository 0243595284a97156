// An AI agent on the viewer side of a shared session: who may join as one, what the host
// hears of it, the decision's mode, full control that runs out or is ended by the host, and
// leases that follow the host's control.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

// Checks the shape 8-4-4-4-12 by length and hyphen positions; it does not check that the rest are
// hex digits. The length test comes first, so the indexes that follow are in range.
bool isUuid(const json &value) {
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  return text.size() == 36 && text[8] == '-' && text[13] == '-' && text[18] == '-' && text[23] == '-';
}

// Each test starts with a signed-in host, its enrolled device and an agent acting on behalf of
// that host. The usual path is share, hostSocket, agentJoin, then a signalling socket for the
// agent with the returned ticket.
class AgentTest : public ServerTest {
protected:
  // The base SetUp must run first, since seeding needs its server and client. A failed ASSERT here
  // keeps the test body from running with empty tokens.
  void SetUp() override {
    ServerTest::SetUp();
    host = seedUser("host@example.org", "Hannah");
    device = enrol(host, "hannah-pc");
    const Reply agent = http->call("POST", "/test/agents",
                                   json{{"workspaceId", host.workspaceId}, {"name", "Atlas"}, {"onBehalfOf", host.userId}});
    ASSERT_EQ(agent.status, 200) << agent.raw;
    agentToken = agent.body["token"];
    agentId = agent.body["agentId"];
  }

  // The host shares; its "auth" says whether its client takes agents.
  std::unique_ptr<TestSocket> hostSocket(const SharedSession &s, bool speaksAgent) {
    auto socket = openSocket();
    // The "agent" list names the agent protocols the client speaks; an empty list means none.
    socket->send({{"type", "auth"},
                  {"ticket", s.ticket},
                  {"resumable", true},
                  {"client", {{"build", "0.2.4+18"}, {"agent", speaksAgent ? json::array({"quvo-agent/1"}) : json::array()}}}});
    // Waiting for "ready" makes sure the host counts as connected before a test lets somebody
    // join.
    socket->expect("ready");
    return socket;
  }
  // Sends the code and passcode as a human viewer would; the agent's token is what makes the join
  // an agent's. The name given here is not the one the host is shown.
  Reply agentJoin(const SharedSession &s, const std::string &token, const std::string &mode = "full") {
    return http->call("POST", "/api/sessions/join",
                      json{{"code", s.code}, {"passcode", s.passcode}, {"name", "Atlas bridge"}, {"requestedMode", mode}},
                      token);
  }

  Account host;
  std::string device;
  std::string agentToken;
  std::string agentId;
};

TEST_F(AgentTest, OnlyAHostThatSpeaksTheProtocolTakesAnAgentToken) {
  const SharedSession plain = share(host, device);
  // This host is connected but announces no agent protocol. The agent still hears that the host is
  // not connected, with no hint about the real reason.
  auto plainHost = hostSocket(plain, false);
  const Reply refused = agentJoin(plain, agentToken);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.error(), "The host is not connected. Ask them to keep Quvo open.");
  // Ends the first session and waits for its normal closure, so that the same device is shared
  // again with the earlier session over.
  plainHost->send({{"type", "end"}});
  ASSERT_EQ(plainHost->waitClosed(), 1000);

  const SharedSession s = share(host, device);
  auto hostEnd = hostSocket(s, true);
  // An unknown token fails as an identity (401), whereas the valid one without scopes below fails
  // as a permission (403).
  EXPECT_EQ(agentJoin(s, "qva_unknown-token").status, 401);
  const Reply noScope = http->call("POST", "/test/agents",
                                   json{{"workspaceId", host.workspaceId}, {"name", "Idle"}, {"onBehalfOf", host.userId},
                                        {"scopes", json::array()}});
  ASSERT_EQ(noScope.status, 200);
  const Reply scoped = agentJoin(s, noScope.body["token"]);
  EXPECT_EQ(scoped.status, 403);
  EXPECT_EQ(scoped.error(), "This access token cannot do that.");

  const Reply joined = agentJoin(s, agentToken);
  ASSERT_EQ(joined.status, 200) << joined.raw;
  auto agent = signallingSocket(joined.body["ticket"]);
  const json request = hostEnd->expect("request");
  // "Atlas" is the name the agent was created with, not the "Atlas bridge" sent in the join.
  EXPECT_EQ(request["name"], "Atlas");
  ASSERT_TRUE(request["participant"].is_object());
  const json &participant = request["participant"];
  EXPECT_EQ(participant["kind"], "agent");
  EXPECT_EQ(participant["agent"], "Atlas");
  EXPECT_EQ(participant["onBehalfOf"], "Hannah");
  EXPECT_EQ(participant["requestedMode"], "full");
  // Asking for full control does not grant it. The agent starts as supervised until the host
  // decides, and so there is no expiry time yet.
  EXPECT_EQ(participant["mode"], "supervised");
  EXPECT_EQ(participant["agentId"], agentId);
  EXPECT_TRUE(isUuid(participant["agentId"]));
  EXPECT_TRUE(isUuid(participant["onBehalfOfId"]));
  EXPECT_FALSE(participant.contains("modeExpiresAt"));
}

TEST_F(AgentTest, FullControlLeasesAndTheReturnToSupervised) {
  const SharedSession s = share(host, device);
  auto hostEnd = hostSocket(s, true);
  const Reply joined = agentJoin(s, agentToken);
  ASSERT_EQ(joined.status, 200) << joined.raw;
  auto agent = signallingSocket(joined.body["ticket"]);
  (void)hostEnd->expect("request");

  const std::string decision = "/api/sessions/" + s.id + "/decision";
  // 61 minutes is over the limit and "all" is no known mode. Neither refusal uses up the request,
  // because the third decision on the same session is accepted.
  EXPECT_EQ(http->call("POST", decision, json{{"approve", true}, {"agentMode", "full"}, {"fullMinutes", 61}}, host.token)
                .status,
            400);
  EXPECT_EQ(http->call("POST", decision, json{{"approve", true}, {"agentMode", "all"}}, host.token).status, 400);
  ASSERT_EQ(http->call("POST", decision, json{{"approve", true}, {"agentMode", "full"}, {"fullMinutes", 5}}, host.token)
                .status,
            200);
  const json approved = hostEnd->expect("approved");
  ASSERT_TRUE(approved["participant"].is_object());
  EXPECT_EQ(approved["participant"]["mode"], "full");
  // The expiry is kept to compare it with both agent.mode messages: host and agent must be given
  // the same moment for the end of full control.
  const std::int64_t expires = approved["participant"]["modeExpiresAt"];
  const json hostMode = hostEnd->expect("agent.mode");
  EXPECT_EQ(hostMode["mode"], "full");
  EXPECT_EQ(hostMode["expiresAt"], expires);
  // The description of the participant goes to the host's side; the agent's own "approved" comes
  // without it.
  EXPECT_FALSE(agent->expect("approved").contains("participant"));
  EXPECT_EQ(agent->expect("agent.mode")["expiresAt"], expires);

  // Control on: a lease to both sides; off: revoked; on again: a higher epoch.
  hostEnd->send({{"type", "control"}, {"enabled", true}});
  // A lease appears when the host turns control on, not when it approves. It lasts 30 seconds and
  // carries the mode that was granted.
  const json lease = hostEnd->expect("agent.lease");
  EXPECT_EQ(lease["epoch"], 1);
  EXPECT_EQ(lease["expiresInMs"], 30000);
  EXPECT_EQ(lease["mode"], "full");
  EXPECT_EQ(lease["leaseId"].get<std::string>().size(), 32u);
  EXPECT_EQ(agent->expect("agent.lease")["leaseId"], lease["leaseId"]);
  hostEnd->send({{"type", "control"}, {"enabled", false}});
  EXPECT_EQ(hostEnd->expect("agent.lease")["revoked"], true);
  EXPECT_EQ(agent->expect("agent.lease")["revoked"], true);
  hostEnd->send({{"type", "control"}, {"enabled", true}});
  const json second = hostEnd->expect("agent.lease");
  // Turning control on again yields a new lease id and the next epoch, so the revoked lease is not
  // brought back to life.
  EXPECT_EQ(second["epoch"], 2);
  EXPECT_NE(second["leaseId"], lease["leaseId"]);

  // Only the host returns its agent to supervised; both sides hear it.
  const std::string back = "/api/sessions/" + s.id + "/agent-mode";
  // Otto is an admin in the same workspace and is still refused: the right belongs to the sharing
  // host, not to a role.
  const Account other = seedUser("other@example.org", "Otto", host.workspaceId, "admin");
  EXPECT_EQ(http->call("POST", back, json{{"mode", "supervised"}}, other.token).status, 403);
  // This path leads down to supervised alone; full control is granted through the decision.
  EXPECT_EQ(http->call("POST", back, json{{"mode", "full"}}, host.token).status, 400);
  ASSERT_EQ(http->call("POST", back, json{{"mode", "supervised"}}, host.token).status, 200);
  const json supervised = hostEnd->expect("agent.mode");
  EXPECT_EQ(supervised["mode"], "supervised");
  // In this message expiresAt is present and null, whereas the participant object leaves
  // modeExpiresAt out when there is no expiry.
  EXPECT_TRUE(supervised["expiresAt"].is_null());
  EXPECT_EQ(agent->expect("agent.mode")["mode"], "supervised");
}

TEST_F(AgentTest, TestHookJoinsWithTheGivenIdentity) {
  const SharedSession s = share(host, device);
  auto hostEnd = hostSocket(s, true);
  // Unlike a real join, the hook takes neither passcode nor agent token, and the test picks the
  // ids itself. Fixed ids let the request below be compared exactly. The returned ticket opens a
  // signalling socket like any other.
  const Reply joined = http->call("POST", "/test/agent-join",
                                  json{{"code", s.code},
                                       {"agent", "Scripted"},
                                       {"onBehalfOf", "Hannah"},
                                       {"agentId", "3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
                                       {"onBehalfOfId", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
                                       {"requestedMode", "supervised"}});
  ASSERT_EQ(joined.status, 200) << joined.raw;
  EXPECT_EQ(joined.body["sessionId"], s.id);
  auto agent = signallingSocket(joined.body["ticket"]);
  const json request = hostEnd->expect("request");
  EXPECT_EQ(request["participant"]["agentId"], "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  ASSERT_EQ(http->call("POST", "/api/sessions/" + s.id + "/decision",
                       json{{"approve", true}, {"agentMode", "supervised"}}, host.token)
                .status,
            200);
  const json approved = hostEnd->expect("approved");
  EXPECT_EQ(approved["participant"]["mode"], "supervised");
  EXPECT_FALSE(approved["participant"].contains("modeExpiresAt"));
  // The agent was supervised from the start, so approving it in that mode changes nothing that
  // would have to be announced.
  EXPECT_TRUE(hostEnd->quietFor(200)) << "no mode message for supervised";
}

}  // namespace
}  // namespace quvo::server::testing
