// The signalling relay: tickets, request and decision, relays to the other side only,
// grace and resume, ending, and the close codes.
#include "server/tests/server_harness.hpp"

#include <functional>

namespace quvo::server::testing {
namespace {

// Runs a live server over HTTP and WebSocket and checks the path of one remote session from both
// ends. A host shares a device and opens a socket with the ticket it gets; a viewer joins with
// code and passcode, gets a ticket of its own, and the two sockets then talk through the server.
// REST calls and test hooks decide, end, drop or age the session, and the tests read the outcome
// from socket messages, close codes, the session list and the audit log. Order matters: a join is
// refused until the host's socket is open, and relaying starts only after approval.
class SignallingTest : public ServerTest {
protected:
  void SetUp() override {
    // The base set-up comes first because seeding accounts and enrolling the device need the
    // running server.
    ServerTest::SetUp();
    host = seedUser("host@example.org", "Hannah");
    helper = seedUser("helper@example.org", "Hal");
    device = enrol(host, "hannah-pc");
  }
  // Returns the raw reply without asserting on it, so refusals can be tested as well. With an
  // empty token the caller joins as a guest, which the host later sees as "verified" false; with
  // an account's token it is true.
  Reply join(const SharedSession &s, const std::string &name = "Hal", const std::string &token = "") {
    return http->call("POST", "/api/sessions/join",
                      json{{"code", s.code}, {"passcode", s.passcode}, {"name", name}}, token);
  }
  // Looks the session up in the list that `who` may see. A session missing from that list gives an
  // empty string, which matches none of the states the tests compare with, so a lost session fails
  // the check.
  std::string statusOf(const std::string &id, const Account &who) {
    const Reply reply = http->call("GET", "/api/sessions", std::nullopt, who.token);
    for (const auto &s : reply.body["sessions"]) {
      if (s["id"] == id) return s["status"];
    }
    return "";
  }
  // Builds the first message of a returning socket. It takes the place of the ticket message and
  // must name the session, because the token is checked against that id.
  json resumeAuth(const std::string &sessionId, const std::string &token) {
    return {{"type", "auth"}, {"resume", token}, {"sessionId", sessionId}};
  }

  Account host;
  Account helper;
  std::string device;
};

TEST_F(SignallingTest, WholeExchangeBetweenHostAndViewer) {
  const SharedSession s = share(host, device);
  EXPECT_EQ(s.code.size(), 9u);
  EXPECT_EQ(s.passcode.size(), 6u);
  json hostReady;
  auto hostSocket = signallingSocket(s.ticket, &hostReady);
  EXPECT_TRUE(hostReady["resume"].is_string());
  EXPECT_EQ(hostReady["graceSeconds"], 120);
  EXPECT_EQ(hostReady["resumed"], false);
  EXPECT_EQ(hostReady["control"], false);

  const Reply joined = join(s, "Hal", helper.token);
  ASSERT_EQ(joined.status, 200) << joined.raw;
  EXPECT_EQ(joined.body["sessionId"], s.id);
  json viewerReady;
  auto viewer = signallingSocket(joined.body["ticket"], &viewerReady);
  // Each side gets its own resume token; a shared one would let either side come back as the
  // other.
  EXPECT_NE(viewerReady["resume"], hostReady["resume"]);

  // The request carries what the server knows of the joiner's account, not only the typed name:
  // workspace and email domain come from the helper's sign-in.
  const json request = hostSocket->expect("request");
  EXPECT_EQ(request["name"], "Hal");
  EXPECT_EQ(request["verified"], true);
  EXPECT_EQ(request["workspace"], "Hal's workspace");
  EXPECT_EQ(request["emailDomain"], "example.org");
  EXPECT_TRUE(viewer->quietFor(100)) << "the viewer gets no request";
  EXPECT_EQ(statusOf(s.id, host), "pending");

  // Nothing reaches the host's media before its user says yes.
  viewer->send({{"type", "answer"}, {"sdp", "early"}});
  EXPECT_TRUE(hostSocket->quietFor(100));

  ASSERT_EQ(http->call("POST", "/api/sessions/" + s.id + "/decision", json{{"approve", true}}, host.token).status,
            200);
  // One decision produces a message on both sockets, and each names the other party: the host
  // reads "Hal", the viewer "Hannah".
  const json toHost = hostSocket->expect("approved");
  const json toViewer = viewer->expect("approved");
  EXPECT_EQ(toHost["peer"], "Hal");
  EXPECT_EQ(toViewer["peer"], "Hannah");
  EXPECT_TRUE(toViewer["iceServers"].is_array());
  EXPECT_EQ(statusOf(s.id, host), "approved");

  // Each message reaches the other side unchanged, and never comes back to its sender.
  struct Relay {
    const char *name;
    bool fromHost;
    json message;
  } relays[] = {
      {"offer", true, {{"type", "offer"}, {"sdp", "v=0 host"}, {"gen", 1}}},
      {"answer", false, {{"type", "answer"}, {"sdp", "v=0 viewer"}, {"gen", 1}}},
      {"host ice", true, {{"type", "ice"}, {"candidate", {{"candidate", "c1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}},
      {"viewer ice", false, {{"type", "ice"}, {"candidate", {{"candidate", "c2"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}},
      {"commit", true, {{"type", "verify"}, {"commit", "abc"}}},
      {"viewer nonce", false, {{"type", "verify"}, {"nonce", "n1"}}},
      {"host nonce", true, {{"type", "verify"}, {"nonce", "n2"}}},
      {"confirmed", true, {{"type", "verify"}, {"result", "confirmed"}}},
      {"privacy request", false, {{"type", "privacy.request"}}},
      {"privacy state", true, {{"type", "privacy.state"}, {"on", false}, {"supported", false}}},
      {"media leg state", true, {{"type", "media.state"}, {"legId", "l1"}, {"state", "started"}}},
      {"renegotiate", false, {{"type", "renegotiate"}}},
  };
  // For "offer", `fromHost` is true, so the host sends and the viewer must receive. The whole JSON
  // value is compared, so a field added, dropped or changed on the way fails the row, and the
  // quiet check on the sender catches both an echo and an error reply.
  for (const auto &r : relays) {
    SCOPED_TRACE(r.name);
    auto &from = r.fromHost ? hostSocket : viewer;
    auto &to = r.fromHost ? viewer : hostSocket;
    from->send(r.message);
    EXPECT_EQ(to->next(), r.message);
    EXPECT_TRUE(from->quietFor(30));
  }
  // A side cannot send what only the other side may send.
  viewer->send({{"type", "offer"}, {"sdp", "forged"}});
  hostSocket->send({{"type", "answer"}, {"sdp", "forged"}});
  EXPECT_TRUE(hostSocket->quietFor(100));
  EXPECT_TRUE(viewer->quietFor(50));

  // Control: forwarded to the viewer as the host's view; a viewer cannot grant itself control.
  viewer->send({{"type", "control"}, {"enabled", true}});
  EXPECT_TRUE(viewer->quietFor(50));
  hostSocket->send({{"type", "control"}, {"enabled", true}});
  EXPECT_EQ(viewer->next(), (json{{"type", "control"}, {"enabled", true}}));

  hostSocket->send({{"type", "ping"}});
  // The server answers the ping itself. Taking the very next message also shows that the viewer's
  // attempt at control was not queued for the host.
  EXPECT_EQ(hostSocket->next()["type"], "pong");

  hostSocket->send({{"type", "media"}, {"state", "connected"}});
  // The media report has no reply to wait for, so the session list is polled until the new state
  // shows.
  ASSERT_TRUE(waitUntil([&] { return statusOf(s.id, host) == "connected"; }));
  // The connection is listed for the helper because the join carried the helper's sign-in. It
  // names the host's device, not the host.
  const Reply recent = http->call("GET", "/api/recent-connections", std::nullopt, helper.token);
  ASSERT_EQ(recent.body["connections"].size(), 1u);
  EXPECT_EQ(recent.body["connections"][0]["deviceId"], device);
  EXPECT_EQ(recent.body["connections"][0]["name"], "hannah-pc");
  EXPECT_EQ(recent.body["connections"][0]["mode"], "code");

  // Either side may end the session. Both sockets then close with the normal code 1000, including
  // that of the side which asked.
  viewer->send({{"type", "end"}});
  EXPECT_EQ(hostSocket->expect("ended")["reason"], "ended");
  EXPECT_EQ(hostSocket->waitClosed(), 1000);
  EXPECT_EQ(hostSocket->closeReason(), "Session ended");
  EXPECT_EQ(viewer->waitClosed(), 1000);
  EXPECT_EQ(statusOf(s.id, host), "ended");

  const Reply log = http->call("GET", "/test/log?sessionId=" + s.id);
  ASSERT_TRUE(log.body["messages"].is_array());
  // The log must hold something, or the search below would pass on an empty log. The relayed offer
  // and answer both carried "v=0" in their SDP, so a logged body would be found.
  EXPECT_FALSE(log.body["messages"].empty());
  EXPECT_EQ(log.raw.find("v=0"), std::string::npos) << "the log holds no message bodies";
}

// A refusal ends the attempt and not the session: the state goes from pending back to waiting, and
// the same code and passcode admit the next requester without a new share.
TEST_F(SignallingTest, DeclineTurnsOnlyTheRequesterAway) {
  const SharedSession s = share(host, device);
  auto hostSocket = signallingSocket(s.ticket);
  const Reply first = join(s, "Mallory");
  ASSERT_EQ(first.status, 200);
  auto viewer = signallingSocket(first.body["ticket"]);
  EXPECT_EQ(hostSocket->expect("request")["verified"], false);

  // A second requester waits its turn.
  const Reply busy = join(s, "Other");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.error(), "A connection is still being set up on this device. Try again shortly.");

  ASSERT_EQ(http->call("POST", "/api/sessions/" + s.id + "/decision", json{{"approve", false}}, host.token).status,
            200);
  EXPECT_EQ(viewer->expect("ended")["reason"], "denied");
  EXPECT_EQ(viewer->waitClosed(), 1000);
  EXPECT_TRUE(hostSocket->quietFor(100)) << "the host keeps waiting";
  EXPECT_EQ(statusOf(s.id, host), "waiting");

  const Reply second = join(s, "Hal");
  ASSERT_EQ(second.status, 200);
  auto next = signallingSocket(second.body["ticket"]);
  EXPECT_EQ(hostSocket->expect("request")["name"], "Hal");
}

TEST_F(SignallingTest, JoinRefusals) {
  const SharedSession s = share(host, device);
  // This join has to come before the host's socket opens, since it is the missing socket that
  // gives 409 although code and passcode are right.
  const Reply noHost = join(s);
  EXPECT_EQ(noHost.status, 409);
  EXPECT_EQ(noHost.error(), "The host is not connected. Ask them to keep Quvo open.");
  auto hostSocket = signallingSocket(s.ticket);

  SharedSession wrong = s;
  // The alternative value guards against the one case where the wrong passcode would be right: if
  // the session drew "000000", "111111" is used. The unknown code below is chosen in the same way.
  wrong.passcode = s.passcode == "000000" ? "111111" : "000000";
  const Reply badPasscode = join(wrong);
  EXPECT_EQ(badPasscode.status, 404);
  EXPECT_EQ(badPasscode.error(), "This invitation is unavailable or expired. Ask the host for a new code.");
  SharedSession unknown = s;
  unknown.code = s.code == "000000000" ? "111111111" : "000000000";
  EXPECT_EQ(join(unknown).status, 404);

  // Guessing the passcode is cut short, even with the right one afterwards.
  for (int i = 0; i < 4; ++i) (void)join(wrong);
  const Reply limited = join(s);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.error().rfind("Rate limit exceeded", 0), 0u);

  ASSERT_EQ(http->call("POST", "/api/sessions/" + s.id + "/end", json::object(), host.token).status, 200);
  EXPECT_EQ(hostSocket->waitClosed(), 1000);
  // The same caller was just rate limited, yet now learns that the session has ended: 410 shows
  // through the limit.
  const Reply ended = join(s);
  EXPECT_EQ(ended.status, 410);
  EXPECT_EQ(ended.error(), "The session has ended.");
}

// Audit events of `host`'s workspace whose code contains `search`.
int auditCount(HttpClient &http, const Account &owner, const std::string &search) {
  const Reply reply = http.call("GET", "/api/audit?limit=200&search=" + search, std::nullopt, owner.token);
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return static_cast<int>(reply.body.value("events", json::array()).size());
}

// Every message before it has been handled once the server answers a ping.
void settled(TestSocket &socket) {
  socket.send({{"type", "ping"}});
  socket.expect("pong");
}

TEST_F(SignallingTest, OnlyTheHostConfirmsTheCodeAndEachResultIsWrittenOnce) {
  Pair pair = approvedPair(host, device, helper.token);
  pair.viewer->send({{"type", "verify"}, {"result", "confirmed"}});
  // Settling first makes the zero meaningful; otherwise the count could be read before the server
  // had looked at the message.
  settled(*pair.viewer);
  EXPECT_EQ(auditCount(*http, host, "e2e_confirmed"), 0);
  EXPECT_TRUE(pair.host->quietFor(100)) << "a viewer's confirmation is not passed on";

  // Three equal confirmations lead to a single audit event, so a host that repeats itself cannot
  // fill the log.
  for (int i = 0; i < 3; ++i) pair.host->send({{"type", "verify"}, {"result", "confirmed"}});
  settled(*pair.host);
  EXPECT_EQ(pair.viewer->expect("verify")["result"], "confirmed");
  EXPECT_EQ(auditCount(*http, host, "e2e_confirmed"), 1);

  // Both sides report a mismatch, but one failure is expected for the session: the second report
  // adds nothing, whichever is handled first.
  pair.viewer->send({{"type", "verify"}, {"result", "mismatch"}});
  pair.host->send({{"type", "verify"}, {"result", "mismatch"}});
  settled(*pair.viewer);
  settled(*pair.host);
  EXPECT_EQ(auditCount(*http, host, "e2e_failed"), 1);
}

TEST_F(SignallingTest, ControlTogglesWriteWithinTheirBudgetAndEndOnTheLastState) {
  Pair pair = approvedPair(host, device, helper.token);
  // A repeat of the state the server already holds writes nothing.
  pair.host->send({{"type", "control"}, {"enabled", false}});
  settled(*pair.host);
  EXPECT_EQ(auditCount(*http, host, "control."), 0);

  // Even values of `i` enable and odd ones disable, so each message is a real change and the last,
  // i = 99, leaves control off. That is the state the viewer must hear last.
  for (int i = 0; i < 100; ++i) pair.host->send({{"type", "control"}, {"enabled", i % 2 == 0}});
  settled(*pair.host);
  // The viewer hears every change; the store and the audit log get ten per minute at most.
  int toViewer = 0;
  json last;
  while (toViewer < 100) {
    last = pair.viewer->expect("control");
    ++toViewer;
  }
  EXPECT_EQ(last["enabled"], false);
  // Of 100 changes only ten reach the audit log, while all 100 reached the viewer: the budget
  // limits writing, not relaying.
  EXPECT_EQ(auditCount(*http, host, "control."), 10);

  // Ending the session writes the state still waiting for the budget, once.
  pair.host->send({{"type", "control"}, {"enabled", true}});
  settled(*pair.host);
  pair.host->send({{"type", "end"}});
  EXPECT_EQ(pair.viewer->waitClosed(), 1000);
  const Reply audit = http->call("GET", "/api/audit?limit=200&search=control.", std::nullopt, host.token);
  ASSERT_EQ(audit.body["events"].size(), 11u) << audit.raw;
  EXPECT_EQ(audit.body["events"][0]["event"], "control.enabled");
}

TEST_F(SignallingTest, ASocketSendingTooFastIsHeldBack) {
  Pair pair = approvedPair(host, device, helper.token);
  for (int i = 0; i < 300; ++i) pair.viewer->send({{"type", "ping"}});
  int pongs = 0;
  bool refused = false;
  // The first wait is longer to let the burst get through; after that a short gap with no message
  // returns null and ends the loop. Pongs and refusals are told apart by type, since they share
  // the socket.
  for (json m = pair.viewer->next(2000); !m.is_null(); m = pair.viewer->next(300)) {
    if (m["type"] == "pong") ++pongs;
    if (m["type"] == "error") {
      EXPECT_EQ(m["code"], "rate_limited");
      EXPECT_EQ(m["error"].get<std::string>().rfind("Rate limit exceeded", 0), 0u);
      EXPECT_FALSE(refused) << "one refusal per burst";
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  // Of 300 pings at most 200 may be answered, so the limit takes effect, and at least 150 must be,
  // so that it does not hit ordinary bursts such as the 100 control changes above. The excess gets
  // one error in total, not one each.
  EXPECT_LE(pongs, 200);
  EXPECT_GE(pongs, 150);
  // The other side is not held back by it.
  settled(*pair.host);
}

TEST_F(SignallingTest, LockedOutGuesserDoesNotLockOutTheHelper) {
  const SharedSession s = share(host, device);
  auto hostSocket = signallingSocket(s.ticket);
  SharedSession wrong = s;
  wrong.passcode = s.passcode == "000000" ? "111111" : "000000";
  // All five wrong attempts still get the plain 404; the lock shows from the sixth call on, even
  // with the right passcode.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(join(wrong).status, 404);
  const Reply locked = join(s);
  EXPECT_EQ(locked.status, 429) << "the guessing address stays locked out, right passcode or not";
  EXPECT_EQ(locked.error().rfind("Rate limit exceeded. Try again in ", 0), 0u) << locked.error();

  // The real helper, from another address, gets in with the right passcode.
  HttpClient elsewhere(server->baseUrl(), "127.0.0.2");
  const Reply joined = elsewhere.call("POST", "/api/sessions/join",
                                      json{{"code", s.code}, {"passcode", s.passcode}, {"name", "Hal"}});
  EXPECT_EQ(joined.status, 200) << joined.raw;
}

TEST_F(SignallingTest, ResumeWithinGraceThenInterruptedAfterIt) {
  Pair pair = approvedPair(host, device, helper.token);
  const std::string id = pair.session.id;

  // The viewer's connection drops without a close frame.
  ASSERT_EQ(http->call("POST", "/test/sockets/close", json{{"sessionId", id}, {"side", "viewer"}, {"abrupt", true}})
                .status,
            200);
  // Any code but 1000 will do: 1000 would mean an orderly end, and then no grace period would
  // follow.
  EXPECT_NE(pair.viewer->waitClosed(), 1000);
  EXPECT_EQ(pair.host->expect("peer")["state"], "away");

  // A resume token opens only its own side of its own session.
  {
    auto stranger = openSocket();
    // The host's signalling ticket is offered where a resume token belongs. It is refused although
    // the session id is right and the viewer's place is open.
    stranger->send(resumeAuth(id, pair.session.ticket));
    EXPECT_EQ(stranger->expect("error")["code"], "resume_refused");
    EXPECT_EQ(stranger->waitClosed(), 4001);
  }

  auto back = openSocket();
  back->send(resumeAuth(id, pair.viewerResume));
  const json ready = back->expect("ready");
  EXPECT_EQ(ready["resumed"], true);
  EXPECT_EQ(ready["approved"], true);
  // The token stays the same after a resume, so one token covers repeated drops. Approval is kept
  // too, and the host is not asked again.
  EXPECT_EQ(ready["resume"], pair.viewerResume);
  EXPECT_TRUE(ready["iceServers"].is_array());
  EXPECT_EQ(pair.host->expect("peer")["state"], "back");
  // A new offer must arrive at the new socket, which shows that the relay now points there and not
  // at the dropped one.
  pair.host->send({{"type", "offer"}, {"sdp", "again"}, {"gen", 2}});
  EXPECT_EQ(back->expect("offer")["gen"], 2);

  // Now a drop that is not repaired in time.
  ASSERT_EQ(http->call("POST", "/test/sessions/" + id + "/grace", json{{"seconds", 1}}).status, 200);
  ASSERT_EQ(http->call("POST", "/test/sockets/close", json{{"sessionId", id}, {"side", "viewer"}, {"code", 4000}})
                .status,
            200);
  EXPECT_EQ(back->waitClosed(), 4000);
  EXPECT_EQ(pair.host->expect("peer")["state"], "away");
  EXPECT_EQ(pair.host->expect("ended", 5000)["reason"], "interrupted");
  EXPECT_EQ(pair.host->waitClosed(), 1000);
  EXPECT_EQ(statusOf(id, host), "interrupted");

  // The token that worked a moment ago is now refused, because the session ended when the grace
  // ran out.
  auto late = openSocket();
  late->send(resumeAuth(id, pair.viewerResume));
  EXPECT_EQ(late->expect("error")["code"], "resume_refused");
  EXPECT_EQ(late->waitClosed(), 4001);
}

TEST_F(SignallingTest, EndingThroughRestOrByTheServer) {
  // Each case ends a fresh session by another route and must give the same socket sequence.
  // `reason` is checked twice, in the "ended" message and as the session's final status, so for
  // the expiry both read "expired".
  struct Case {
    const char *name;
    std::function<Reply(const Pair &)> end;
    const char *reason;
  } cases[] = {
      {"viewer's resume token",
       [&](const Pair &p) {
         return http->call("POST", "/api/sessions/" + p.session.id + "/end", json{{"resume", p.viewerResume}});
       },
       "ended"},
      {"host's bearer",
       [&](const Pair &p) { return http->call("POST", "/api/sessions/" + p.session.id + "/end", json::object(), host.token); },
       "ended"},
      {"server-side expiry",
       [&](const Pair &p) {
         return http->call("POST", "/test/sessions/" + p.session.id + "/end", json{{"reason", "expired"}});
       },
       "expired"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The viewer joins without an account here, so its resume token is the only proof it can give
    // when it ends the session through REST.
    Pair pair = approvedPair(host, device);
    ASSERT_EQ(c.end(pair).status, 200);
    EXPECT_EQ(pair.host->expect("ended")["reason"], c.reason);
    EXPECT_EQ(pair.host->waitClosed(), 1000);
    EXPECT_EQ(pair.viewer->waitClosed(), 1000);
    EXPECT_EQ(pair.viewer->closeReason(), "Session ended");
    EXPECT_EQ(statusOf(pair.session.id, host), c.reason);
  }
  // The helper, who took no part, cannot end the host's next session.
  Pair pair = approvedPair(host, device);
  EXPECT_EQ(http->call("POST", "/api/sessions/" + pair.session.id + "/end", json::object(), helper.token).status, 404);
  EXPECT_TRUE(pair.host->quietFor(100));
}

TEST_F(SignallingTest, TicketsAndCloseCodes) {
  const SharedSession a = share(host, device);
  const Account second = seedUser("second@example.org", "Sam");
  const SharedSession b = share(second, enrol(second, "sam-pc"));
  // Opening this socket and the next spends both tickets. The "used ticket" case below relies on
  // that.
  auto hostB = signallingSocket(b.ticket);
  json readyA;
  auto hostA = signallingSocket(a.ticket, &readyA);

  // Each of these fails while signing in, so the socket gets an error with a code and then closes
  // with 4001. The quotes in the made-up ticket must be matched as plain text and find nothing;
  // the third case pairs a genuine token of A with the id of B.
  struct Case {
    const char *name;
    json auth;
    const char *errorCode;
  } refused[] = {
      {"used ticket", {{"type", "auth"}, {"ticket", a.ticket}}, "ticket_invalid"},
      {"made-up ticket", {{"type", "auth"}, {"ticket", "x' OR '1'='1"}}, "ticket_invalid"},
      {"resume of another session", {{"type", "auth"}, {"resume", readyA["resume"]}, {"sessionId", b.id}},
       "resume_refused"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    auto socket = openSocket();
    socket->send(c.auth);
    const json error = socket->expect("error");
    EXPECT_EQ(error["code"], c.errorCode);
    EXPECT_EQ(socket->waitClosed(), 4001);
  }

  // Ending with A's credentials cannot end B.
  EXPECT_EQ(http->call("POST", "/api/sessions/" + b.id + "/end", json{{"resume", readyA["resume"]}}).status, 404);
  EXPECT_EQ(http->call("POST", "/api/ice", json{{"ticket", "not-a-ticket"}}).status, 404);
  EXPECT_TRUE(hostB->quietFor(50));

  // These come after a successful sign-in and close with 1008, not 4001. The second auth does so
  // too, although its ticket is already spent. The oversized frame carries 1100 * 1024 = 1,126,400
  // characters of padding, a little over 1 MiB.
  struct Violation {
    const char *name;
    std::string text;
  } violations[] = {
      {"not JSON", "{nope"},
      {"not an object", "[1,2]"},
      {"second auth", json{{"type", "auth"}, {"ticket", b.ticket}}.dump()},
      {"oversized frame", json{{"type", "ice"}, {"pad", std::string(1100 * 1024, 'x')}}.dump()},
  };
  int index = 0;
  for (const auto &v : violations) {
    SCOPED_TRACE(v.name);
    // A new device for each case, "pc-0" to "pc-3", keeps the session of one case from getting in
    // the way of the next.
    const SharedSession s = share(second, enrol(second, "pc-" + std::to_string(index++)));
    auto socket = signallingSocket(s.ticket);
    socket->sendText(v.text);
    EXPECT_EQ(socket->waitClosed(), 1008);
  }

  // The host blocks the guest: the guest is shut out with 4403 and cannot come back.
  const Reply joined = join(a);
  ASSERT_EQ(joined.status, 200);
  auto guest = signallingSocket(joined.body["ticket"]);
  hostA->expect("request");
  ASSERT_EQ(http->call("POST", "/api/abuse/blocks", json{{"kind", "guest"}, {"sessionId", a.id}}, host.token).status,
            200);
  EXPECT_EQ(guest->waitClosed(), 4403);
  EXPECT_EQ(hostA->expect("ended")["reason"], "ended");
  const SharedSession again = share(host, device);
  // The host must be connected again, or the join could be refused with 409 for an absent host
  // instead of showing the block.
  auto hostAgain = signallingSocket(again.ticket);
  const Reply blocked = join(again);
  EXPECT_EQ(blocked.status, 403);
  EXPECT_EQ(blocked.error(), "This request was blocked.");

  // Silence after opening is refused too.
  auto silent = openSocket();
  // The wait is longer than the server's own deadline for the first message, so the close must
  // come from the server.
  EXPECT_EQ(silent->waitClosed(12000), 4001);
}

}  // namespace
}  // namespace quvo::server::testing
