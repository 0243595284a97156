// One account can never read or act on another workspace's devices, sessions or members,
// and roles inside a workspace are enforced.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

class IsolationTest : public ServerTest {};

TEST_F(IsolationTest, AnotherWorkspacesDevicesAndSessionsAreOutOfReach) {
  const Account ann = seedUser("ann@example.org", "Ann");
  const Account bob = seedUser("bob@example.org", "Bob");
  const std::string annDevice = enrol(ann, "ann-pc");
  auto annPresence = presenceSocket(ann, annDevice);
  const SharedSession annSession = share(ann, annDevice);

  // Eight of the nine rows expect 404, which does not confirm to Bob that the id exists; the
  // support route answers 403. A body of std::nullopt means the request has none, which differs
  // from the empty object sent to "wake" and "end".
  struct Case {
    const char *method;
    std::string path;
    std::optional<json> body;
    int status;
  } cases[] = {
      {"PATCH", "/api/devices/" + annDevice, json{{"name", "mine now"}}, 404},
      {"PATCH", "/api/devices/" + annDevice, json{{"favorite", true}}, 404},
      {"POST", "/api/devices/" + annDevice + "/wake", json::object(), 404},
      {"POST", "/api/sessions", json{{"deviceId", annDevice}}, 404},
      {"POST", "/api/support/sessions", json{{"deviceId", annDevice}}, 403},
      {"POST", "/api/sessions/" + annSession.id + "/decision", json{{"approve", true}}, 404},
      {"PATCH", "/api/sessions/" + annSession.id + "/note", json{{"note", "mine"}}, 404},
      {"POST", "/api/sessions/" + annSession.id + "/end", json::object(), 404},
      {"GET", "/api/abuse/signal/session/" + annSession.id, std::nullopt, 404},
  };
  for (const auto &c : cases) {
    // Names the method and path in a failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Reply reply = http->call(c.method, c.path, c.body, bob.token);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_FALSE(reply.error().empty());
  }

  // Bob's lists hold nothing of Ann's.
  EXPECT_TRUE(http->call("GET", "/api/devices", std::nullopt, bob.token).body["devices"].empty());
  EXPECT_TRUE(http->call("GET", "/api/sessions", std::nullopt, bob.token).body["sessions"].empty());
  const Reply team = http->call("GET", "/api/team", std::nullopt, bob.token);
  // Bob's workspace has one member, himself, so Ann is absent from the list as well as from the
  // devices and sessions.
  ASSERT_EQ(team.body["members"].size(), 1u);
  EXPECT_EQ(team.body["members"][0]["email"], "bob@example.org");

  // Naming Ann's workspace in the header is refused.
  const Reply me = http->call("GET", "/api/me", std::nullopt, bob.token, {{"X-Quvo-Workspace", ann.workspaceId}});
  EXPECT_EQ(me.status, 403);
  EXPECT_EQ(me.code(), "workspace_access_denied");

  // Bob's token cannot bring Ann's device online.
  auto presence = openSocket();
  // The token is valid and the device exists, but they belong to different accounts. 1008 is the
  // WebSocket close code for a policy violation.
  presence->send({{"type", "auth"}, {"token", bob.token}, {"deviceId", annDevice}});
  EXPECT_EQ(presence->waitClosed(), 1008);

  // Ann's session and device were not touched.
  const Reply devices = http->call("GET", "/api/devices", std::nullopt, ann.token);
  // Each value below is one that a request in the table tried to change: the name to "mine now",
  // the favorite flag to true, the status by a decision or an end, the note to "mine". A refusal
  // that had still written something would show here.
  ASSERT_EQ(devices.body["devices"].size(), 1u);
  EXPECT_EQ(devices.body["devices"][0]["name"], "ann-pc");
  // The flag is set with a boolean but listed as a number, so the comparison is with 0 and not
  // with false.
  EXPECT_EQ(devices.body["devices"][0]["favorite"], 0);
  const Reply sessions = http->call("GET", "/api/sessions", std::nullopt, ann.token);
  ASSERT_EQ(sessions.body["sessions"].size(), 1u);
  EXPECT_EQ(sessions.body["sessions"][0]["status"], "waiting");
  EXPECT_EQ(sessions.body["sessions"][0]["note"], "");
}

TEST_F(IsolationTest, RolesLimitWhatMembersMayDo) {
  const Account owner = seedUser("owner@example.org", "Owner");
  // Passing a workspace id and a role to seedUser puts the account in the owner's workspace
  // instead of one of its own, which is why the team list below counts three members.
  const Account viewer = seedUser("viewer@example.org", "Vi", owner.workspaceId, "viewer");
  const Account tech = seedUser("tech@example.org", "Tech", owner.workspaceId, "technician");
  const std::string ownerDevice = enrol(owner, "owner-pc");

  const Reply enrolViewer = http->call(
      "POST", "/api/devices", json{{"name", "v"}, {"platform", "linux"}, {"enrollment", "viewer-secret-123456"}},
      viewer.token);
  EXPECT_EQ(enrolViewer.status, 403);
  // The exact text is compared here and below because several rules answer 403; the status alone
  // would not show which of them refused.
  EXPECT_EQ(enrolViewer.error(), "Viewers cannot enroll hosts.");

  // Inside one workspace the answer is 403 with a reason, where a stranger to the workspace gets
  // 404 for the same request.
  const Reply rename = http->call("PATCH", "/api/devices/" + ownerDevice, json{{"name", "taken"}}, tech.token);
  EXPECT_EQ(rename.status, 403);
  EXPECT_EQ(rename.error(), "This device does not belong to your account.");

  const Reply shareOther = http->call("POST", "/api/sessions", json{{"deviceId", ownerDevice}}, tech.token);
  EXPECT_EQ(shareOther.status, 403);
  EXPECT_EQ(shareOther.error(), "Start sharing from your own enrolled device.");

  // The technician is refused the member list and the audit log outright, rather than given a
  // shortened list.
  EXPECT_EQ(http->call("GET", "/api/team", std::nullopt, tech.token).status, 403);
  EXPECT_EQ(http->call("GET", "/api/audit", std::nullopt, tech.token).status, 403);
  const Reply teamOwner = http->call("GET", "/api/team", std::nullopt, owner.token);
  EXPECT_EQ(teamOwner.body["members"].size(), 3u);

  // A session the owner shares is not visible to a technician who took no part in it.
  const SharedSession s = share(owner, ownerDevice);
  // Unlike the team list, the session list is open to the technician and is filtered: the owner's
  // session is left out, yet asking for it by id below gives 403.
  EXPECT_TRUE(http->call("GET", "/api/sessions", std::nullopt, tech.token).body["sessions"].empty());
  const Reply note = http->call("PATCH", "/api/sessions/" + s.id + "/note", json{{"note", "x"}}, tech.token);
  EXPECT_EQ(note.status, 403);
  EXPECT_EQ(note.error(), "You do not manage this session.");
  const Reply decision =
      http->call("POST", "/api/sessions/" + s.id + "/decision", json{{"approve", true}}, tech.token);
  EXPECT_EQ(decision.status, 403);

  const Reply me = http->call("GET", "/api/me", std::nullopt, tech.token);
  EXPECT_EQ(me.body["user"]["role"], "technician");
  // The role is reported as it was seeded, and a technician starts without extra permissions.
  EXPECT_TRUE(me.body["permissions"].empty());
}

TEST_F(IsolationTest, InvitationsJoinOnlyTheInvitedAddress) {
  const Account owner = seedUser("owner@example.org", "Owner");
  const Account bob = seedUser("bob@example.org", "Bob");
  const Account eve = seedUser("eve@example.org", "Eve");
  const Reply invite =
      http->call("POST", "/api/team/invite", json{{"email", "bob@example.org"}, {"role", "technician"}}, owner.token);
  ASSERT_EQ(invite.status, 200) << invite.raw;
  const std::string code = invite.body["invitation"];
  EXPECT_EQ(code.size(), 12u);

  // Eve goes first on purpose: her failed attempt must not use up the code, since Bob joins with
  // the same one next. The code is bound to the invited address, so knowing it is not enough.
  const Reply stolen = http->call("POST", "/api/workspaces/join", json{{"code", code}}, eve.token);
  EXPECT_EQ(stolen.status, 404);
  EXPECT_EQ(stolen.code(), "workspace_invite_invalid");

  const Reply joined = http->call("POST", "/api/workspaces/join", json{{"code", code}}, bob.token);
  ASSERT_EQ(joined.status, 200) << joined.raw;
  EXPECT_EQ(joined.body["workspace"]["id"], owner.workspaceId);
  const Reply list = http->call("GET", "/api/workspaces", std::nullopt, bob.token);
  // Joining adds a workspace and keeps the old one: Bob's own and the owner's make two.
  EXPECT_EQ(list.body["workspaces"].size(), 2u);
  // The role belongs to the membership, so it is read with the header naming the owner's
  // workspace.
  const Reply me = http->call("GET", "/api/me", std::nullopt, bob.token, {{"X-Quvo-Workspace", owner.workspaceId}});
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["workspace"]["id"], owner.workspaceId);
  EXPECT_EQ(me.body["user"]["role"], "technician");

  // A code works once; even the person it was meant for gets 404 the second time.
  EXPECT_EQ(http->call("POST", "/api/workspaces/join", json{{"code", code}}, bob.token).status, 404);
  // The header matters here: it has the request judged in the owner's workspace, where Bob is a
  // technician and may not invite an admin.
  const Reply admin =
      http->call("POST", "/api/team/invite", json{{"email", "x@example.org"}, {"role", "admin"}}, bob.token,
                 {{"X-Quvo-Workspace", owner.workspaceId}});
  EXPECT_EQ(admin.status, 403);
}

}  // namespace
}  // namespace quvo::server::testing
