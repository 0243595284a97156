// Asks to share (pushed to the device's presence socket, answered, polled, withdrawn, expired)
// and anytime access (hosts, grants, requests with their statuses, withdrawal by attempt id).
#include "server/tests/server_harness.hpp"

#include <glib.h>

namespace quvo::server::testing {
namespace {

// Each test gets a fresh server, a user Ann and one device enrolled to her. Ann is both the asker
// and the owner of the device, so asking, polling and answering all go out with her token. No
// presence socket is opened here: a device that isn't listening refuses asks, so a test that wants
// an ask to succeed must open one first.
class ShareAskTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    ann = seedUser("ann@example.org", "Ann");
    phone = enrol(ann, "phone");
  }
  // Uses EXPECT, not ASSERT, because a gtest ASSERT can't be used in a function that returns a
  // value. A failed ask is reported here and the test goes on, with an empty id when the answer
  // has no "askId".
  std::string ask() {
    const Reply reply = http->call("POST", "/api/devices/" + phone + "/ask", json::object(), ann.token);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.body.value("askId", "");
  }
  Reply state(const std::string &askId) {
    return http->call("GET", "/api/share-asks/" + askId, std::nullopt, ann.token);
  }
  // The device is named in the body, while the token is still that of its owner.
  Reply answer(const std::string &askId, bool allow) {
    return http->call("POST", "/api/share-asks/" + askId + "/answer", json{{"deviceId", phone}, {"allow", allow}},
                      ann.token);
  }

  Account ann;
  std::string phone;
};

TEST_F(ShareAskTest, AnAskNeedsTheDeviceListening) {
  const Reply offline = http->call("POST", "/api/devices/" + phone + "/ask", json::object(), ann.token);
  EXPECT_EQ(offline.status, 409);
  EXPECT_EQ(offline.error(), "The host is not connected. Ask them to keep Quvo open.");
  // This socket is present but has opted out of share requests, so being connected alone isn't
  // enough. It is held in a variable to keep it alive during the next call.
  auto quiet = presenceSocket(ann, phone, {{"shareRequests", false}});
  EXPECT_EQ(http->call("POST", "/api/devices/" + phone + "/ask", json::object(), ann.token).status, 409);

  // Seeded without a workspace id, so Bob lands outside Ann's workspace and gets 404, not the 409
  // of an offline device.
  const Account bob = seedUser("bob@example.org", "Bob");
  EXPECT_EQ(http->call("POST", "/api/devices/" + phone + "/ask", json::object(), bob.token).status, 404)
      << "another workspace's device is not found";
}

TEST_F(ShareAskTest, AllowedAskOpensASessionBothSidesJoin) {
  auto presence = presenceSocket(ann, phone);
  const std::string askId = ask();
  const json heard = presence->expect("share.ask");
  EXPECT_EQ(heard["askId"], askId);
  EXPECT_EQ(heard["name"], "Ann");
  EXPECT_EQ(heard["sameAccount"], true);
  EXPECT_TRUE(heard["workspace"].is_string());
  EXPECT_TRUE(heard["expires"].is_number_integer());
  EXPECT_EQ(state(askId).body["status"], "pending");

  // The answer carries the host's ticket. The viewer's own ticket comes from polling the ask, and
  // the shared sessionId ties the two together.
  const Reply allowed = answer(askId, true);
  ASSERT_EQ(allowed.status, 200) << allowed.raw;
  EXPECT_EQ(allowed.body["allowed"], true);
  EXPECT_EQ(allowed.body["peer"], "Ann");
  EXPECT_EQ(presence->expect("share.ask.closed")["askId"], askId);

  const Reply accepted = state(askId);
  EXPECT_EQ(accepted.body["status"], "accepted");
  EXPECT_EQ(accepted.body["sessionId"], allowed.body["sessionId"]);
  // Stops the test here if there is no ticket, since converting a non-string value to the socket's
  // ticket argument would throw.
  ASSERT_TRUE(accepted.body["ticket"].is_string());

  // Both sides come in with their tickets and are approved without another question.
  auto host = signallingSocket(allowed.body["ticket"]);
  auto viewer = signallingSocket(accepted.body["ticket"]);
  EXPECT_EQ(host->expect("approved")["peer"], "Ann");
  viewer->expect("approved");

  // An ask is answered once.
  const Reply again = answer(askId, false);
  EXPECT_EQ(again.code(), "ask_expired");
}

TEST_F(ShareAskTest, DeclinedWithdrawnAndExpiredAsks) {
  auto presence = presenceSocket(ann, phone);
  const std::string declined = ask();
  EXPECT_EQ(answer(declined, false).body["allowed"], false);
  EXPECT_EQ(state(declined).body["status"], "declined");

  const std::string withdrawn = ask();
  presence->expect("share.ask");
  EXPECT_EQ(http->call("DELETE", "/api/share-asks/" + withdrawn, std::nullopt, ann.token).status, 200);
  json closed;
  // The declined ask also sends a closing message to this socket, and it may still be queued.
  // Matching the id skips it, so the loop ends on the closing of the withdrawn ask.
  do {
    closed = presence->expect("share.ask.closed");
  } while (closed["askId"] != withdrawn);
  // A withdrawn ask has no status of its own: the asker reads "expired", the same as for one that
  // ran out of time.
  EXPECT_EQ(state(withdrawn).body["status"], "expired");
  EXPECT_EQ(answer(withdrawn, true).code(), "ask_expired");

  const std::string lapsed = ask();
  // Moves the server's clock 121 seconds ahead instead of waiting, which is enough for an
  // unanswered ask to lapse.
  http->call("POST", "/test/clock", json{{"offsetMs", 121000}});
  EXPECT_EQ(state(lapsed).body["status"], "expired");
  const Reply late = answer(lapsed, true);
  EXPECT_EQ(late.status, 410);
  EXPECT_EQ(late.code(), "ask_expired");

  // Only the asker may read an ask.
  const Account bob = seedUser("bob@example.org", "Bob", ann.workspaceId, "technician");
  // Bob shares Ann's workspace, so it is not being the asker that hides the ask. Ann could still
  // read its status after it lapsed.
  const Reply foreign = http->call("GET", "/api/share-asks/" + lapsed, std::nullopt, bob.token);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.error(), "This request is unavailable. Start again.");
}

// The hook needs neither a token nor a device id, but the ask itself takes the normal route, so
// the presence socket is still required.
TEST_F(ShareAskTest, TestHookAnswersAsTheDevice) {
  auto presence = presenceSocket(ann, phone);
  const std::string askId = ask();
  const Reply listed = http->call("GET", "/test/share-asks");
  ASSERT_EQ(listed.body["asks"].size(), 1u);
  const Reply hook = http->call("POST", "/test/share-asks/" + askId + "/answer", json{{"allow", true}});
  ASSERT_EQ(hook.status, 200) << hook.raw;
  EXPECT_TRUE(hook.body["ticket"].is_string());
  EXPECT_EQ(state(askId).body["status"], "accepted");
}

TEST_F(ShareAskTest, FavouriteIsSetAndCleared) {
  // Gives null when the device isn't listed, which equals neither 0 nor 1, so a missing device
  // fails the checks. The flag is set with a JSON boolean but listed as a number, and the JSON
  // library doesn't treat true and 1 as equal.
  auto favourite = [&] {
    const Reply list = http->call("GET", "/api/devices", std::nullopt, ann.token);
    for (const auto &d : list.body["devices"]) {
      if (d["id"] == phone) return d["favorite"];
    }
    return json();
  };
  EXPECT_EQ(favourite(), 0);
  EXPECT_EQ(http->call("PATCH", "/api/devices/" + phone, json{{"favorite", true}}, ann.token).status, 200);
  EXPECT_EQ(favourite(), 1);
  EXPECT_EQ(http->call("PATCH", "/api/devices/" + phone, json{{"favorite", false}}, ann.token).status, 200);
  EXPECT_EQ(favourite(), 0);
}

// Seeds Ann and one online host, pc-1, in her workspace, but no grant, so tests can start from
// having no access. The test hooks play the host's part, moving a request from status to status
// while Ann creates and polls it.
class UnattendedTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    ann = seedUser("ann@example.org", "Ann");
    http->call("POST", "/test/unattended/hosts",
               json{{"workspaceId", ann.workspaceId},
                    {"device", "pc-1"},
                    {"name", "Office PC"},
                    {"owner", ann.userId},
                    {"online", true},
                    {"preview", true}});
  }
  // `expires` is an absolute time in milliseconds, on the same scale as nowMs(): adding 3600000
  // gives an hour of access, subtracting 1000 a grant that ended a second ago. `reboot` is 0 or 1,
  // and is listed back as that number.
  void grant(std::int64_t expires, int reboot = 0) {
    http->call("POST", "/test/unattended/grants",
               json{{"device", "pc-1"}, {"user_id", ann.userId}, {"expires", expires}, {"reboot", reboot}});
  }
  Reply create(const json &body) {
    return http->call("POST", "/api/unattended/pc-1/requests", body, ann.token);
  }
  Reply poll(const std::string &id) {
    return http->call("GET", "/api/unattended/requests/" + id, std::nullopt, ann.token);
  }
  // GLib gives microseconds since the epoch, so dividing by 1000 yields milliseconds.
  static std::int64_t nowMs() { return g_get_real_time() / 1000; }

  Account ann;
};

TEST_F(UnattendedTest, HostsAndOnlyTheCallersGrantsAreListed) {
  grant(nowMs() + 3600000, 1);
  // Bob is in the same workspace and holds a grant on the same host, so a list filtered by
  // workspace or device alone would show two grants.
  const Account bob = seedUser("bob@example.org", "Bob", ann.workspaceId, "technician");
  http->call("POST", "/test/unattended/grants",
             json{{"device", "pc-1"}, {"user_id", bob.userId}, {"expires", nowMs() + 3600000}, {"reboot", 0}});
  const Reply list = http->call("GET", "/api/unattended", std::nullopt, ann.token);
  ASSERT_EQ(list.body["hosts"].size(), 1u);
  EXPECT_EQ(list.body["hosts"][0]["name"], "Office PC");
  // The host was seeded without a platform, and the key is left out rather than sent as null.
  EXPECT_FALSE(list.body["hosts"][0].contains("platform"));
  ASSERT_EQ(list.body["grants"].size(), 1u);
  EXPECT_EQ(list.body["grants"][0]["user_id"], ann.userId);
  EXPECT_EQ(list.body["grants"][0]["reboot"], 1);
}

TEST_F(UnattendedTest, RequestsNeedALiveGrant) {
  EXPECT_EQ(create({{"kind", "connect"}, {"attemptId", "a"}}).error(), "This device does not belong to your account.");
  grant(nowMs() - 1000);
  EXPECT_EQ(create({{"kind", "connect"}, {"attemptId", "a"}}).status, 403) << "an expired grant is no grant";
  // A live grant now takes effect despite the expired one before it. It doesn't allow restarts, so
  // the next 403 comes from the reboot flag, not from a lack of access.
  grant(nowMs() + 3600000, 0);
  EXPECT_EQ(create({{"kind", "reboot"}}).status, 403) << "restart needs a grant that allows it";
  EXPECT_EQ(create({{"kind", "unknown"}}).status, 400);
}

TEST_F(UnattendedTest, ConnectIsOneRequestPerAttemptAndOpensAnApprovedSession) {
  grant(nowMs() + 3600000);
  const std::string attempt = "3f2a1c44-8d6e-4b1a-9c2d-0123456789ab";
  const Reply first = create({{"kind", "connect"}, {"attemptId", attempt}});
  ASSERT_EQ(first.status, 200) << first.raw;
  const std::string id = first.body["requestId"];
  // Repeating the attempt id returns the existing request, so a client can safely resend a connect
  // whose answer it lost.
  EXPECT_EQ(create({{"kind", "connect"}, {"attemptId", attempt}}).body["requestId"], id);
  EXPECT_EQ(poll(id).body["status"], "pending");
  http->call("POST", "/test/unattended/requests/" + id, json{{"status", "joining"}});
  EXPECT_EQ(poll(id).body["status"], "joining");

  const Reply hostSide =
      http->call("POST", "/test/unattended/requests/" + id, json{{"status", "accepted"}, {"control", true}});
  ASSERT_TRUE(hostSide.body["ticket"].is_string()) << hostSide.raw;
  const Reply accepted = poll(id);
  EXPECT_EQ(accepted.body["status"], "accepted");
  // The host was seeded with preview on, yet this is false: it tells the kind of request, not what
  // the host offers.
  EXPECT_EQ(accepted.body["preview"], false);
  EXPECT_EQ(accepted.body["control"], true);
  EXPECT_EQ(accepted.body["sessionId"], hostSide.body["sessionId"]);
  // A retried set-up gets a fresh ticket for the same session.
  const Reply retried = http->call("GET", "/api/unattended/requests/" + id + "?retrySetup=true", std::nullopt, ann.token);
  EXPECT_EQ(retried.body["sessionId"], accepted.body["sessionId"]);
  EXPECT_NE(retried.body["ticket"], accepted.body["ticket"]);

  json ready;
  auto host = signallingSocket(hostSide.body["ticket"]);
  // The viewer joins with the retried ticket. The control granted by the host at acceptance
  // reaches it in the "ready" message.
  auto viewer = signallingSocket(retried.body["ticket"], &ready);
  EXPECT_EQ(ready["control"], true);
  viewer->expect("approved");
}

TEST_F(UnattendedTest, WithdrawByAttemptIdAndStatuses) {
  grant(nowMs() + 3600000, 1);
  const Reply made = create({{"kind", "connect"}, {"attemptId", "attempt-1"}});
  const std::string id = made.body["requestId"];
  // The path takes the client's attempt id in place of the request id, so a connect can be
  // withdrawn before its request id is known. Polling still goes by the request id.
  EXPECT_EQ(http->call("DELETE", "/api/unattended/requests/attempt-1", std::nullopt, ann.token).status, 200);
  EXPECT_EQ(poll(id).body["status"], "revoked");

  const std::string reboot = create({{"kind", "reboot"}}).body["requestId"];
  http->call("POST", "/test/unattended/requests/" + reboot, json{{"status", "scheduled"}});
  // The call answers 200 even though nothing is withdrawn, so only the poll below shows that the
  // restart stands.
  EXPECT_EQ(http->call("DELETE", "/api/unattended/requests/" + reboot, std::nullopt, ann.token).status, 200);
  EXPECT_EQ(poll(reboot).body["status"], "scheduled") << "a restart is never withdrawn";

  const std::string preview = create({{"kind", "preview"}}).body["requestId"];
  const Reply hostSide = http->call("POST", "/test/unattended/requests/" + preview,
                                    json{{"status", "accepted"}, {"previewSeconds", 20}});
  const Reply state = poll(preview);
  EXPECT_EQ(state.body["preview"], true);
  EXPECT_EQ(state.body["previewSeconds"], 20);
  // Unlike the connect above, this request is already accepted and has a session, so withdrawing
  // it must end that session too.
  EXPECT_EQ(http->call("DELETE", "/api/unattended/requests/" + preview, std::nullopt, ann.token).status, 200);
  EXPECT_EQ(poll(preview).body["status"], "revoked");
  const Reply sessions = http->call("GET", "/test/state");
  // Passes on an empty list as well: what matters is that the preview's session id is no longer
  // among them.
  for (const auto &s : sessions.body["sessions"]) {
    EXPECT_NE(s.value("id", ""), hostSide.body["sessionId"].get<std::string>()) << "the preview's session ended";
  }
}

}  // namespace
}  // namespace quvo::server::testing
