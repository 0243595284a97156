// Personal access tokens: created behind a recent sign-in, listed by prefix only, read the
// lists of their scopes and nothing else, never write, end on expiry and on deletion, and are
// kept only as digests.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

// Creates access tokens through a signed-in account and then uses them as bearers on the same API,
// to show what they open and when they stop working. A token reads the lists its scopes name and
// is refused elsewhere, ends on expiry or deletion, and can be created only by a permitted role
// with a recent sign-in. Test hooks move the server's clock and age the sign-in, so nothing has to
// wait.
class TokenTest : public ServerTest {
protected:
  // Returns the reply unchecked, so the same helper serves successful and refused creations.
  Reply create(const Account &account, const json &scopes, int days = 90, const std::string &name = "Backup") {
    return http->call("POST", "/api/tokens", json{{"name", name}, {"scopes", scopes}, {"days", days}},
                      account.token);
  }
};

TEST_F(TokenTest, ATokenReadsItsScopesAndNothingElse) {
  const Account ada = seedUser("ada@example.com", "Ada");
  enrol(ada, "ada-box");
  const Reply made = create(ada, json::array({"devices:read", "sessions:read"}));
  ASSERT_EQ(made.status, 200) << made.raw;
  const std::string token = made.body["token"];
  EXPECT_EQ(token.rfind("qvt_", 0), 0u);

  const Reply devices = http->call("GET", "/api/devices", std::nullopt, token);
  ASSERT_EQ(devices.status, 200) << devices.raw;
  ASSERT_EQ(devices.body["devices"].size(), 1u);
  EXPECT_EQ(devices.body["devices"][0]["name"], "ada-box");
  EXPECT_EQ(http->call("GET", "/api/sessions?limit=30", std::nullopt, token).status, 200);

  struct Refused {
    const char *method;
    const char *path;
    std::optional<json> body;
  };
  // Bodies are filled in so that a refusal comes from the scope and not from a missing field. The
  // write to a device called "none" gets 403 too and not a 404, so the scope is checked before the
  // device is looked up.
  const Refused refused[] = {
      {"GET", "/api/team", std::nullopt},        // a scope it was not given
      {"GET", "/api/audit", std::nullopt},
      {"GET", "/api/me", std::nullopt},          // no scope reads the profile
      {"GET", "/api/tokens", std::nullopt},      // nor the tokens
      {"POST", "/api/devices", json{{"name", "x"}, {"platform", "linux"}, {"enrollment", "0123456789012345678901"}}},
      {"PATCH", "/api/devices/none", json{{"favorite", true}}},
      {"POST", "/api/tokens", json{{"name", "more"}, {"scopes", {"devices:read"}}, {"days", 30}}},
      {"POST", "/api/auth/logout", std::nullopt},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    const Reply reply = http->call(r.method, r.path, r.body, token);
    EXPECT_EQ(reply.status, 403) << reply.raw;
    EXPECT_EQ(reply.code(), "token_scope");
  }
  // A token is no sign-in for the presence socket either.
  auto socket = openSocket();
  // The token is offered in the place of a sign-in token. The socket closes with 1008, where a bad
  // signalling ticket gives 4001.
  socket->send(json{{"type", "auth"}, {"token", token}, {"deviceId", "whatever"}});
  EXPECT_EQ(socket->waitClosed(), 1008);

  // Another workspace's header is refused.
  EXPECT_EQ(http->call("GET", "/api/devices", std::nullopt, token, {{"X-Quvo-Workspace", "other"}}).status, 403);
}

TEST_F(TokenTest, TheListShowsPrefixesAndTheTokenEndsOnDeletionAndExpiry) {
  const Account ada = seedUser("ada@example.com", "Ada");
  const Reply first = create(ada, json::array({"team:read", "devices:read"}), 30, "Nightly report");
  ASSERT_EQ(first.status, 200) << first.raw;
  const std::string token = first.body["token"];

  const Reply listed = http->call("GET", "/api/tokens", std::nullopt, ada.token);
  ASSERT_EQ(listed.status, 200) << listed.raw;
  // These are all the scopes on offer, in the server's order; the row below keeps the order in
  // which its own scopes were requested.
  EXPECT_EQ(listed.body["scopes"], json::array({"devices:read", "sessions:read", "team:read", "audit:read"}));
  ASSERT_EQ(listed.body["tokens"].size(), 1u);
  const json row = listed.body["tokens"][0];
  EXPECT_EQ(row["name"], "Nightly report");
  // The prefix is eight characters: "qvt_" and the four after it. That is enough to tell tokens
  // apart in the list, and the full token must not occur anywhere in the reply.
  EXPECT_EQ(row["prefix"], token.substr(0, 8));
  EXPECT_EQ(row["scopes"], json::array({"team:read", "devices:read"}));
  // The token has not been used yet, so the field is absent, not zero or null. The team request
  // below is its first use and makes the field appear.
  EXPECT_FALSE(row.contains("lastUsed"));
  EXPECT_EQ(listed.raw.find(token), std::string::npos);
  // Owners see the team: the scope works.
  EXPECT_EQ(http->call("GET", "/api/team", std::nullopt, token).status, 200);
  EXPECT_TRUE(http->call("GET", "/api/tokens", std::nullopt, ada.token).body["tokens"][0].contains("lastUsed"));

  // Thirty days on, it no longer works.
  ASSERT_EQ(http->call("POST", "/test/clock", json{{"offsetMs", 31LL * 24 * 3600 * 1000}}).status, 200);
  EXPECT_EQ(http->call("GET", "/api/devices", std::nullopt, token).status, 401);
  ASSERT_EQ(http->call("POST", "/test/clock", json{{"offsetMs", 0}}).status, 200);
  // With the clock set back the token works again: expiry is judged at each use, and passing the
  // date does not remove the token.
  EXPECT_EQ(http->call("GET", "/api/devices", std::nullopt, token).status, 200);

  const std::string id = row["id"];
  EXPECT_EQ(http->call("DELETE", "/api/tokens/" + id, std::nullopt, ada.token).status, 200);
  EXPECT_EQ(http->call("GET", "/api/devices", std::nullopt, token).status, 401);
  // Deleting twice reports that the token is gone instead of succeeding again.
  EXPECT_EQ(http->call("DELETE", "/api/tokens/" + id, std::nullopt, ada.token).error(), "This token was not found.");
}

TEST_F(TokenTest, CreationChecksItsCallerAndItsBody) {
  const Account ada = seedUser("ada@example.com", "Ada");
  // Vic belongs to Ada's workspace, so only the viewer role can be the ground for this refusal.
  const Account vic = seedUser("vic@example.com", "Vic", ada.workspaceId, "viewer");
  EXPECT_EQ(create(vic, json::array({"devices:read"})).error(), "Viewers cannot create access tokens.");

  // Each body has one fault and is otherwise acceptable, so a 400 points to that fault. The days
  // are a fixed choice and not a range: 31 is refused, although 30 and 90 are accepted in other
  // tests.
  struct Case {
    const char *name;
    json body;
  };
  const Case bad[] = {
      {"no scopes", json{{"name", "x"}, {"scopes", json::array()}, {"days", 30}}},
      {"unknown scope", json{{"name", "x"}, {"scopes", {"agent:sessions"}}, {"days", 30}}},
      {"repeated scope", json{{"name", "x"}, {"scopes", {"team:read", "team:read"}}, {"days", 30}}},
      {"odd days", json{{"name", "x"}, {"scopes", {"team:read"}}, {"days", 31}}},
      {"blank name", json{{"name", "   "}, {"scopes", {"team:read"}}, {"days", 30}}},
      {"long name", json{{"name", std::string(61, 'n')}, {"scopes", {"team:read"}}, {"days", 30}}},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http->call("POST", "/api/tokens", c.body, ada.token).status, 400);
  }

  // An old sign-in must be renewed first.
  ASSERT_EQ(http->call("POST", "/test/tokens/age", json{{"email", "ada@example.com"}, {"seconds", 3600}}).status, 200);
  const Reply stale = create(ada, json::array({"devices:read"}));
  EXPECT_EQ(stale.status, 403);
  EXPECT_EQ(stale.error(), "Sign in again before changing security settings.");
  const Reply login = http->call("POST", "/api/auth/login",
                                 json{{"email", "ada@example.com"}, {"password", "correct horse battery"}, {"locale", "en"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  Account fresh = ada;
  fresh.token = login.body["token"];
  // None of the earlier attempts created a token, so these ten are Ada's first and the next one
  // meets the limit.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(create(fresh, json::array({"devices:read"})).status, 200);
  }
  EXPECT_EQ(create(fresh, json::array({"devices:read"})).error(), "Delete a token before creating another.");
}

}  // namespace
}  // namespace quvo::server::testing
