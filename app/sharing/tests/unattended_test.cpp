// Anytime access on the fake clock with a scripted server and scripted sessions: the attempt
// id, connect's polling, back-off and withdrawal, preview, restart, and the user's grants.

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/sharing/tests/scripted_server.hpp"
#include "app/sharing/unattended.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using testing::FakeShellSession;
using testing::ServerCall;

// The seeded generator makes a failing run repeatable. The pattern pins the two fixed places of a
// version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b. The 50 later ids
// are each compared with the first one, not with one another.
TEST(AttemptId, IsARandomVersion4Uuid) {
  quvo::text::SeededRandom random(7);
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string first = connectAttemptId(random);
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  for (int i = 0; i < 50; ++i) {
    const std::string next = connectAttemptId(random);
    EXPECT_TRUE(std::regex_match(next, uuid)) << next;
    EXPECT_NE(next, first);
  }
}

// Wires `SharingServices` to a fake clock, a seeded generator and a scripted server, so a connect
// that lasts minutes runs at once. Tests change the fixture's fields before or during a run, and
// the callbacks read them through `this`.
class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() {
    api.setWorkspaceId("w1");
    services.timers = &timers;
    services.random = &random;
    services.request = server.request();
    // Each new session takes one text from the front of `attachFailures`, so a single entry makes
    // the first attach fail and the second succeed. Status 0 is one that `transient` accepts for
    // another try. `made` keeps the sessions alive for the checks after connect has let go of
    // them.
    services.makeSession = [this](Api &, bool hosting) {
      auto session = std::make_shared<FakeShellSession>(hosting);
      if (!attachFailures.empty()) {
        session->failWith = attachFailures.front();
        session->failStatus = 0;
        attachFailures.erase(attachFailures.begin());
      }
      made.push_back(session);
      return session;
    };
  }
  // POST answers come from `posts` in turn (a string = failure of that status), GET answers
  // from `states` in turn (the last repeats).
  void script(std::vector<json> posts, std::vector<json> states) {
    // The two lists are copied into the lambda, but the counters belong to the fixture. A test
    // that scripts a second time must set both counters to zero first, or it starts in the middle
    // of the new lists.
    server.answer = [this, posts, states](const ServerCall &call) -> json {
      json next;
      // Answered before the lists are looked at, so a withdrawal never uses up a scripted answer.
      if (call.method == "DELETE") return json::object();
      if (call.method == "POST") {
        // The index stops at the last entry, so the single-entry list {503} fails every POST. A
        // list that is read must have an entry, because `size() - 1` on an empty one wraps round;
        // tests pass `{}` only where no request of that kind is reached.
        next = posts[std::min(postCount++, posts.size() - 1)];
      } else {
        next = states[std::min(getCount++, states.size() - 1)];
      }
      // The 403 has a text of its own, so a test can tell that the server's words reach the caller
      // unchanged.
      if (next.is_number_integer()) {
        throw ApiException(next.get<int>() == 403 ? "Sign in again before requesting unattended access."
                                                  : "Service unavailable",
                           next.get<int>());
      }
      return next;
    };
  }
  // The space in "pc 1" makes the path escaping visible. 200000 ms is longer than `kConnectWait`
  // (150000 ms), so scripts that never finish reach the deadline within the drive.
  auto connect() {
    return testing::drive(timers,
                          connectUnattended(api, "pc 1", [this] { return gone; },
                                            [this] { ++recoveries; }, services),
                          Millis(200000));
  }
  std::vector<std::int64_t> postTimes() const {
    std::vector<std::int64_t> out;
    return out;
  }

  // Must stay above `api`, which is constructed from it: members are initialised in the order of
  // their declaration.
  quvo::async::FakeTimers timers;
  quvo::text::SeededRandom random{3};
  Api api{"http://127.0.0.1:1", timers};
  testing::ScriptedServer server;
  SharingServices services;
  std::vector<std::shared_ptr<FakeShellSession>> made;
  std::vector<std::string> attachFailures;
  std::size_t postCount = 0;
  std::size_t getCount = 0;
  // Read by the `cancelled` callback at each check, so setting it to true in the middle of a run
  // cancels the connect.
  bool gone = false;
  int recoveries = 0;
};

// One pending answer comes before the accepted one, so connect has to poll twice. The ids hold a
// space and a slash to prove that each stays a single path segment: "r/1" is sent as "r%2F1".
TEST_F(ConnectTest, AcceptedConnectAttachesWaitingForTheHost) {
  script({json{{"requestId", "r/1"}}},
         {json{{"status", "pending"}}, json{{"status", "accepted"}, {"sessionId", "s"}, {"ticket", "t"}}});
  auto out = connect();
  ASSERT_TRUE(out->done);
  ASSERT_FALSE(out->failure);
  ASSERT_TRUE(*out->value);
  EXPECT_EQ(made[0]->started, "attachUnattended");
  // "wait" is how the fake session records the `true` that connect passes to `attachUnattended`;
  // the preview passes `false`.
  EXPECT_EQ(made[0]->arguments, std::vector<std::string>{"wait"});
  EXPECT_EQ(server.calls[0].path, "/api/unattended/pc%201/requests");
  EXPECT_EQ(server.calls[0].workspace, "w1");
  EXPECT_EQ(server.calls[1].path, "/api/unattended/requests/r%2F1");
  // A successful connect must not withdraw its request.
  EXPECT_EQ(server.count("DELETE", "/"), 0);
  EXPECT_EQ(recoveries, 0);
}

TEST_F(ConnectTest, TransientFailuresBackOffAndReuseTheAttemptId) {
  script({503, 503, 503, 503, 503, json{{"requestId", "r1"}}},
         {json{{"status", "accepted"}, {"sessionId", "s"}, {"ticket", "t"}}});
  std::vector<std::int64_t> at;
  auto request = server.request();
  // The wrapper notes the time of each POST and then passes the call on. `request` is captured by
  // value because `services.request` itself is being replaced, and the swap must come before
  // `connect()`, which hands over a copy of `services`.
  services.request = [&, request](std::optional<std::string> w, std::string m, std::string p,
                                  std::optional<json> b) {
    if (m == "POST") at.push_back(timers.now().count());
    return request(std::move(w), std::move(m), std::move(p), std::move(b));
  };
  auto out = connect();
  ASSERT_TRUE(out->done);
  ASSERT_FALSE(out->failure);
  ASSERT_EQ(at.size(), 6u);
  // The wait doubles from 1000 ms, and the failure count stops at 4, so the fourth and the fifth
  // wait are both 8000 ms.
  const std::int64_t expected[] = {1000, 2000, 4000, 8000, 8000};
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_EQ(at[i] - at[i - 1], expected[i - 1]) << "wait before POST " << i;
  }
  // The id must be the same in every POST: until a request id is known, it is the only name by
  // which connect can withdraw what an unanswered POST may have created.
  const json attempt = (*server.calls[0].body)["attemptId"];
  for (const auto &call : server.calls) {
    if (call.method == "POST") {
      EXPECT_EQ((*call.body)["attemptId"], attempt);
    }
  }
  // Five failures in a row are reported as one recovery.
  EXPECT_EQ(recoveries, 1);
}

// The first POST fails and connect sleeps for 1000 ms. The drive stops at 500 ms, `gone` is set
// during that sleep, and the next turn finds it. No request id was ever received, so the DELETE
// has to carry the attempt id.
TEST_F(ConnectTest, GivingUpAfterAFailedPostWithdrawsByAttemptId) {
  script({503}, {});
  auto out = testing::drive(timers,
                            connectUnattended(api, "pc", [this] { return gone; },
                                              [this] { ++recoveries; }, services),
                            Millis(500));
  gone = true;
  timers.advance(Millis(2000));
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->failure);
  EXPECT_FALSE(*out->value);
  const std::string attempt = (*server.calls[0].body)["attemptId"];
  ASSERT_EQ(server.count("DELETE", "/"), 1);
  EXPECT_EQ(server.calls.back().path, "/api/unattended/requests/" + attempt);
}

TEST_F(ConnectTest, PollOutcomesAndTheirTexts) {
  // Each row is a connect that ends in an error. The last two both run into the deadline and
  // differ only in their text: a "joining" answer counts as recovering, a "pending" one does not.
  struct Case {
    const char *name;
    std::vector<json> posts;
    std::vector<json> states;
    std::string text;
    bool recovered;
  } cases[] = {
      {"refused by the server", {403}, {}, "Sign in again before requesting unattended access.", false},
      {"connected", {json{{"requestId", "r"}}}, {json{{"status", "connected"}}},
       "This device already has an active session.", false},
      {"refused", {json{{"requestId", "r"}}}, {json{{"status", "refused"}}},
       "The host service on this computer refused the session.", false},
      {"revoked", {json{{"requestId", "r"}}}, {json{{"status", "gone"}}},
       "The unattended request expired or was revoked.", false},
      {"pending to the deadline", {json{{"requestId", "r"}}}, {json{{"status", "pending"}}},
       "The host did not answer. Check that Quvo is open on the approved desktop.", false},
      {"joining to the deadline", {json{{"requestId", "r"}}}, {json{{"status", "joining"}}},
       "The connection could not be restored. Try connecting again.", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    server.calls.clear();
    // The script counters go back to zero, so each row starts at the first entry of its own lists.
    postCount = getCount = 0;
    recoveries = 0;
    script(c.posts, c.states);
    auto out = connect();
    ASSERT_TRUE(out->done);
    std::string text;
    EXPECT_TRUE(testing::failedWith<std::exception>(*out, &text));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(recoveries, c.recovered ? 1 : 0);
    // This holds for the 403 row too: connect marks the request as created before it sends the
    // POST, so even a refused POST is followed by a DELETE.
    EXPECT_EQ(server.count("DELETE", "/"), 1) << "every failure withdraws";
  }
}

// The first attach fails with a retryable error, so connect ends and disposes that session, waits,
// and polls the same request again with `retrySetup=true`. That answer is also accepted, and a
// second session is made for it.
TEST_F(ConnectTest, FailedAttachRetriesSetUp) {
  attachFailures = {"Connection lost while setting up the remote session."};
  script({json{{"requestId", "r"}}}, {json{{"status", "accepted"}, {"sessionId", "s"}, {"ticket", "t"}}});
  auto out = connect();
  ASSERT_TRUE(out->done);
  ASSERT_FALSE(out->failure);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->disposals, 1);
  EXPECT_EQ(made[0]->ends, 1);
  EXPECT_EQ(server.calls.back().path, "/api/unattended/requests/r?retrySetup=true");
}

// Both callbacks are empty here, which connect allows. The workspace changes while it sleeps
// between polls; it ends without an error, and the DELETE still goes to "w1", where the request
// was made.
TEST_F(ConnectTest, WorkspaceChangeAnswersNone) {
  script({json{{"requestId", "r"}}}, {json{{"status", "pending"}}});
  auto out = testing::drive(timers,
                            connectUnattended(api, "pc", {}, {}, services), Millis(3000));
  api.setWorkspaceId("w2");
  timers.advance(Millis(2000));
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(*out->value);
  ASSERT_EQ(server.count("DELETE", "/"), 1);
  EXPECT_EQ(server.calls.back().workspace, "w1");
}

// Runs four scenarios on one fixture, clearing the calls and counters between them: a preview that
// is accepted without the preview flag, a granted one, a scheduled restart and a restart that is
// never confirmed.
TEST_F(ConnectTest, PreviewAndRestart) {
  script({json{{"requestId", "p1"}}},
         {json{{"status", "pending"}}, json{{"status", "accepted"}, {"preview", false}}});
  auto failed = testing::drive(timers, requestDevicePreview(api, "pc", {}, "w9", services));
  std::string text;
  EXPECT_TRUE(testing::failedWith<std::exception>(*failed, &text));
  EXPECT_EQ(text, "The preview expired or the host could not share.");
  EXPECT_EQ(server.count("DELETE", "/api/unattended/requests/p1"), 1);
  // The preview uses the workspace it is given, "w9", and not the "w1" set on `api`.
  EXPECT_EQ(server.calls.front().workspace, "w9");

  server.calls.clear();
  postCount = getCount = 0;
  script({json{{"requestId", "p2"}}},
         {json{{"status", "accepted"}, {"preview", true}, {"sessionId", "s"}, {"ticket", "t"}, {"previewSeconds", 20}}});
  auto granted = testing::drive(timers, requestDevicePreview(api, "pc", {}, "w1", services));
  ASSERT_TRUE(granted->done);
  ASSERT_TRUE(granted->value && *granted->value);
  EXPECT_EQ(made.back()->arguments, std::vector<std::string>{"no-wait"});
  // A granted preview stays open on the server until the caller runs `revoke`, which sends the one
  // DELETE checked below.
  EXPECT_EQ(server.count("DELETE", "/"), 0);
  quvo::async::runUntilComplete((*granted->value)->revoke());
  EXPECT_EQ(server.count("DELETE", "/api/unattended/requests/p2"), 1);

  server.calls.clear();
  postCount = getCount = 0;
  // For a restart "accepted" is only a step on the way, so polling goes on until "scheduled".
  script({json{{"requestId", "b"}}}, {json{{"status", "accepted"}}, json{{"status", "scheduled"}}});
  auto restarted = testing::drive(timers, testing::finished(requestUnattendedRestart(api, "pc", services)));
  ASSERT_TRUE(restarted->done);
  EXPECT_FALSE(restarted->failure);
  EXPECT_EQ(server.count("DELETE", "/"), 0);

  server.calls.clear();
  postCount = getCount = 0;
  // The pending answer repeats until `kRestartWait` (65000 ms) has passed, which gives the
  // unconfirmed text.
  script({json{{"requestId", "b"}}}, {json{{"status", "pending"}}});
  auto unconfirmed = testing::drive(timers, testing::finished(requestUnattendedRestart(api, "pc", services)));
  EXPECT_TRUE(testing::failedWith<std::exception>(*unconfirmed, &text));
  EXPECT_EQ(text, "The host did not confirm the restart. Check its status before trying again.");
}

// Each grant from "a" to "d" fails for one reason: an expiry in a string, a fraction, a time 1 ms
// before the clock's 1'000'000, and another user's id. "x" has no grant at all, and only "pc"
// passes every check.
TEST(DeviceAccessTest, MyGrantNeedsAWholeFutureExpiry) {
  testing::SignedInWorkspace ws;
  quvo::async::FakeTimers timers(1'000'000);
  testing::ScriptedServer server;
  SharingServices services;
  services.timers = &timers;
  services.request = server.request();
  const std::int64_t later = 2'000'000;
  int loads = 0;
  server.answer = [&](const ServerCall &) -> json {
    // Only the first load succeeds; the second one tests that a failed reload sets the error and
    // leaves the rows alone.
    if (++loads > 1) throw ApiException("Service unavailable", 503);
    return json{{"hosts", json::array({json{{"device", "pc"}, {"name", "PC"}}})},
                {"grants", json::array({
                               json{{"device", "a"}, {"user_id", "u1"}, {"expires", "123"}},
                               json{{"device", "b"}, {"user_id", "u1"}, {"expires", 1.5}},
                               json{{"device", "c"}, {"user_id", "u1"}, {"expires", 999'999}},
                               json{{"device", "d"}, {"user_id", "u2"}, {"expires", later}},
                               json{{"device", "pc"}, {"user_id", "u1"}, {"expires", later}, {"reboot", 1}},
                           })}};
  };
  DeviceAccess access(*ws.workspace, services);
  // `loading` is true from construction, before `load` has been called.
  EXPECT_TRUE(access.loading());
  quvo::async::runUntilComplete(access.load());
  EXPECT_TRUE(access.loaded());
  for (const char *none : {"a", "b", "c", "d", "x"}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(access.myGrant(none));
  }
  ASSERT_TRUE(access.myGrant("pc"));
  EXPECT_EQ((*access.myGrant("pc"))["reboot"], 1);
  EXPECT_EQ((*access.host("pc"))["name"], "PC");
  // A failed reload keeps what was loaded.
  quvo::async::runUntilComplete(access.load());
  EXPECT_TRUE(access.error());
  EXPECT_EQ(access.hosts().size(), 1u);
  EXPECT_FALSE(access.loading());
}

}  // namespace
}  // namespace quvo::app
