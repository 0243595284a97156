// The host's side of an AI agent: its participant record, the modes and their limits, the
// return to supervised, leases, the message check, and observations and actions answered by
// receipts.

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/core/native_host.hpp"
#include "app/session/agent_protocol.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_agent.hpp"
#include "app/session/session_clipboard.hpp"
#include "app/session/tests/session_live_fixture.hpp"

namespace quvo::app::testing {
namespace {

namespace webrtc = quvo::webrtc;
using quvo::async::Millis;
using quvo::engine::MethodResult;
using quvo::engine::ValueMap;

constexpr const char *kSessionId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char *kDeviceId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char *kAgentId = "9b2c1e4a-1f5d-4c3b-8a2e-7d6f5e4c3b2a";
constexpr const char *kDelegatorId = "1c0ffee0-0000-4000-8000-00000000beef";
// Long enough to be taken as a lease id; the lease test sends "short" as an id and it is ignored.
constexpr const char *kLeaseId = "lease-abcdefghijklmnopqrstuvwxyz";
const std::string kDigest(64, '0');

// The record asks for "full" while the mode in it is "supervised". Asking gives nothing by itself:
// tests that want full control also approve in that mode and then send an agent.mode message with
// an expiry.
json agentParticipant(const std::string &name = "Atlas") {
  return json{{"kind", "agent"},           {"agent", name},          {"onBehalfOf", "Hannah"},
              {"requestedMode", "full"},   {"mode", "supervised"},   {"agentId", kAgentId},
              {"onBehalfOfId", kDelegatorId}};
}

// Runs a session between a scripted server socket, a scripted native host and fake time. Agent
// messages go in through deliver, the server's words through the socket, and results are read from
// what the session sent and from the calls the native host counted.
class SessionAgentTest : public LiveSessionTest {
 protected:
  void SetUp() override {
    LiveSessionTest::SetUp();
    answers["POST /api/sessions"] = json{{"session", {{"id", kSessionId}, {"code", "123456789"}}},
                                         {"passcode", "654321"},
                                         {"ticket", "t-host"}};
    hostDeviceId = kDeviceId;
    host.forget("capabilities");
    // Control on an X11 session, with the input permission below, is what makes this host announce
    // that it takes agents.
    host.answer("capabilities", ValueMap{{"control", true}, {"text", true}, {"sessionType", "x11"}});
    host.forget("permissions");
    host.answer("permissions", ValueMap{{"input", true}});
    host.answer("authorize");
    host.answer("input");
    host.answer("releaseInput");
    // The focus starts on the shared display. The typing test replaces this answer to move the
    // focus elsewhere.
    host.answer("foregroundTarget", ValueMap{{"onApprovedDisplay", true}, {"windowId", 5}});
    // This size comes back as the captureRect of observations.
    host.answer("captureSize", ValueMap{{"width", 1920}, {"height", 1080}});
    // Must come last: the capabilities are read from the answers set above.
    ASSERT_NO_THROW(quvo::async::runUntilComplete(NativeHost::refreshCapabilities()));
  }

  // Moves fake time on in steps, answering the session's pings so its socket stays up.
  void passTime(Live &live, Millis total) {
    for (Millis done(0); done < total; done += Millis(5000)) {
      // The last step is only what is left, so 6000 ms passes as 5000 and then 1000. Tests can
      // therefore stop just before or just after an expiry.
      advance(std::min(Millis(5000), total - done));
      live.socket->send(json{{"type", "pong"}});
      settle();
    }
  }

  // A confirmed host approved for the agent, with control granted and a lease of `epoch`.
  Live agentHost(const std::string &mode = "supervised") {
    // The order matters: control is granted first and the lease comes after it, since a lease held
    // from before control was given back does not count. With "full" the session still has no full
    // control until an agent.mode message names an expiry.
    Live live = liveHost(true, agentParticipant(), mode);
    auto granting = start(live.session->setControl(true));
    EXPECT_TRUE(pump([&] { return granting->done; }));
    EXPECT_TRUE(live.session->control());
    lease(live, 1);
    return live;
  }

  // Sends the server's lease message and asserts nothing, because callers also send leases that
  // must be ignored. They check leaseEpoch or agentLeaseLive afterwards.
  void lease(Live &live, std::int64_t epoch, const std::string &id = kLeaseId,
             std::int64_t expiresInMs = 30000) {
    live.socket->send(json{{"type", "agent.lease"},
                           {"leaseId", id},
                           {"epoch", epoch},
                           {"expiresInMs", expiresInMs},
                           {"mode", "supervised"}});
    // An ignored lease changes nothing that could be waited for, so the loop is simply left to
    // settle.
    settle();
  }

  // Hands over a message as if the agent had sent it and returns once the session's packet queue
  // is empty. The answer may still be on its way then, so observe and act wait for it separately.
  void deliver(Live &live, const json &message) {
    live.session->receiveMessage(message.dump());
    ASSERT_TRUE(pump([&] { return live.session->pendingPackets() == 0; }));
  }

  // Asks for an observation and gives its id.
  std::string observe(Live &live) {
    // Counted before asking, so that an earlier observation is not taken for the answer.
    const auto before = live.sentOfType("agent.observation").size();
    deliver(live, json{{"type", "agent.observe"}, {"request", 7}});
    EXPECT_TRUE(pump([&] { return live.sentOfType("agent.observation").size() > before; }));
    const json answer = live.sentOfType("agent.observation").back();
    // Kept for envelope, which names this revision unless told otherwise. An answer without the
    // field, such as a paused one, sets it to 0.
    currentRevision = answer.value("layoutRevision", std::int64_t(0));
    return answer.value("observationId", "");
  }

  // Builds an action envelope that fits the last observation and the lease from agentHost. A
  // negative `revision` means the last observed one. The idempotency key follows from the action
  // id, "a1" giving "idem-a1", so repeating an id repeats the key too.
  json envelope(const std::string &actionId, const json &action, const std::string &observationId,
                std::int64_t epoch = 1, std::int64_t revision = -1) {
    // The times are fixed when the envelope is built, not when it is sent. A test makes an action
    // late by building it first and then moving fake time on.
    const std::int64_t now = timers.wallMs();
    return json{{"protocol", "quvo-agent/1.1"},
                {"actionId", actionId},
                {"idempotencyKey", "idem-" + actionId},
                {"sessionId", kSessionId},
                {"deviceId", kDeviceId},
                {"leaseToken", kLeaseId},
                {"leaseEpoch", epoch},
                {"policyVersion", 1},
                {"observation",
                 {{"observationId", observationId},
                  {"displayIndex", 0},
                  {"layoutRevision", revision >= 0 ? revision : currentRevision},
                  {"frameDigest", kDigest}}},
                {"issuedAt", agentInstant(now)},
                {"deadlineAt", agentInstant(now + 10000)},
                {"action", action}};
  }

  // Sends an action and gives its receipt.
  json act(Live &live, const json &env) {
    // The receipt at this index is the first one to arrive after sending, even if more follow. If
    // none comes, a null json is returned instead of reading past the end.
    const auto before = live.sentOfType("agent.receipt").size();
    deliver(live, json{{"type", "agent.action"}, {"envelope", env}});
    EXPECT_TRUE(pump([&] { return live.sentOfType("agent.receipt").size() > before; }));
    const auto receipts = live.sentOfType("agent.receipt");
    return receipts.size() > before ? receipts[before].at("receipt") : json();
  }

  // Counts single input calls to the native host, not actions: one click makes three. Calling
  // host.clearCalls() starts the count again.
  std::size_t inputs() const { return host.count("input"); }

  std::int64_t currentRevision = 0;
};

// The coordinates are fractions of the shared picture, so this is its middle. No button is named,
// which lets a test change the content of the action by adding one.
const json kClick = json{{"type", "click"}, {"at", {{"x", 0.5}, {"y", 0.5}}}};

// The name given is 84 characters long, 6 and then 78. The tab becomes a space and the rest is cut
// at 60.
TEST_F(SessionAgentTest, ParticipantIsCleanedAndOnlyAnAgentCounts) {
  Live live = liveHost(false, agentParticipant("At\tlas" + std::string(78, 'x')));
  const auto participant = live.session->participant();
  ASSERT_TRUE(participant);
  const std::string name = participant->at("agent");
  EXPECT_EQ(name.size(), 60u);
  EXPECT_EQ(name.substr(0, 6), "At las");
  EXPECT_EQ(participant->at("agentId"), kAgentId);
  // This X11 host with remote input tells the server it takes agents.
  const json auth = live.socket->ofType("auth").at(0);
  EXPECT_EQ(auth["client"]["agent"], json::array({"quvo-agent/1"}));
  EXPECT_TRUE(live.session->agentCapable());

  // A second session, asked by a person: the request is shown for approval all the same, but no
  // participant record is kept, so nothing treats the viewer as an agent.
  auto person = make(true);
  ServerEnd &socket = startedHost(person);
  socket.send(json{{"type", "request"}, {"name", "Vera"}, {"participant", {{"kind", "person"}}}});
  ASSERT_TRUE(pump([&] { return person->status() == "Approval requested"; }));
  EXPECT_FALSE(person->participant());
}

TEST_F(SessionAgentTest, ApprovalBodiesAndAChangedHelperEndsTheSession) {
  struct Case {
    const char *name;
    bool allow;
    const char *mode;
    int minutes;
    // Compared as a whole, so a field too many fails as well. The minutes are held between 1 and
    // 60 (90 gives 60, 0 gives 1) and are sent only for full control. A refusal carries no mode,
    // whatever was passed.
    json body;
  } cases[] = {
      {"full, 90 minutes", true, "full", 90, {{"approve", true}, {"agentMode", "full"}, {"fullMinutes", 60}}},
      {"full, 0 minutes", true, "full", 0, {{"approve", true}, {"agentMode", "full"}, {"fullMinutes", 1}}},
      {"supervised", true, "supervised", 15, {{"approve", true}, {"agentMode", "supervised"}}},
      {"declined", false, "full", 15, {{"approve", false}}},
  };
  const std::string path = std::string("/api/sessions/") + kSessionId + "/decision";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto session = make(true);
    ServerEnd &socket = startedHost(session, kDeviceId);
    socket.send(json{{"type", "request"}, {"name", "Atlas"}, {"participant", agentParticipant()}});
    ASSERT_TRUE(pump([&] { return session->status() == "Approval requested"; }));
    // The cases share one session id and so one path, and the posts of earlier cases are still in
    // the list.
    const auto before = posted(path).size();
    auto deciding = start(session->approve(c.allow, c.mode, c.minutes));
    ASSERT_TRUE(pump([&] { return deciding->done; }));
    ASSERT_EQ(posted(path).size(), before + 1);
    EXPECT_EQ(posted(path).back(), c.body);
  }

  auto session = make(true);
  ServerEnd &socket = startedHost(session, kDeviceId);
  socket.send(json{{"type", "request"}, {"name", "Atlas"}, {"participant", agentParticipant()}});
  ASSERT_TRUE(pump([&] { return session->status() == "Approval requested"; }));
  auto deciding = start(session->approve(true));
  ASSERT_TRUE(pump([&] { return deciding->done; }));
  // Only the id differs. The name and the peer are still "Atlas", so a change of agentId alone is
  // enough to end the session.
  json other = agentParticipant();
  other["agentId"] = "0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b";
  socket.send(json{{"type", "approved"}, {"peer", "Atlas"}, {"participant", other}});
  ASSERT_TRUE(pump([&] { return session->terminal(); }));
  EXPECT_EQ(session->error(), "The helper changed during the session.");
}

TEST_F(SessionAgentTest, FullControlNeverOutlastsTheHostUsersApproval) {
  Live live = liveHost(true, agentParticipant(), "full");
  // The approval named no expiry: no full control yet.
  EXPECT_FALSE(live.session->agentFullControl());
  // Kept to show below that leaving full control moves the epoch on by exactly one.
  const std::uint64_t epoch = live.session->controlEpoch();
  // The server offers two hours. The approval stands for 15 minutes, and the shorter of the two
  // wins.
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", timers.wallMs() + 7'200'000}});
  ASSERT_TRUE(pump([&] { return live.session->agentFullControl(); }));
  EXPECT_EQ(live.session->agentFullTimeLeft(), std::chrono::minutes(15));
  // Only the server's word can shorten it; a later message cannot extend it.
  passTime(live, Millis(60'000));
  // The same two hours offered again a minute later. The limit is not started anew, so 14 minutes
  // are left and not 15.
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", timers.wallMs() + 7'200'000}});
  settle();
  EXPECT_EQ(live.session->agentFullTimeLeft(), std::chrono::minutes(14));
  // In full control the agent may use the display switch and files, never raw input.
  EXPECT_TRUE(live.session->agent().admits(json{{"type", "display.select"}}));
  EXPECT_TRUE(live.session->agent().admits(json{{"type", "file.offer"}}));
  EXPECT_FALSE(live.session->agent().admits(json{{"type", "input"}}));
  // In full control the agent may share its clipboard; leaving full control withdraws that.
  live.session->receiveMessage(
      json{{"type", "clipboard.permission"}, {"allow", true}, {"auto", true}}.dump());
  // The permission has to be in force first, or finding it gone after the expiry would prove
  // nothing.
  ASSERT_TRUE(pump([&] { return live.session->clipboardSync().peerAllows(); }));
  // The ticker ends it by itself.
  passTime(live, Millis(14 * 60'000 - 5'000));
  // 60,000 and 835,000 ms have passed, 895,000 of the 900,000 allowed, so 5 s are left. The next
  // 6,000 ms end 1 s past the limit, which gives the ticker time to run.
  EXPECT_TRUE(live.session->agentFullControl());
  passTime(live, Millis(6'000));
  // Running out costs the agent its full control, not the session.
  EXPECT_FALSE(live.session->terminal());
  EXPECT_FALSE(live.session->agentFullControl());
  EXPECT_EQ(live.session->agent().agentModeInForce(), "supervised");
  EXPECT_EQ(live.session->controlEpoch(), epoch + 1);
  EXPECT_FALSE(live.session->clipboardSync().peerAllows());
  EXPECT_FALSE(live.session->agent().admits(json{{"type", "display.select"}}));
  EXPECT_FALSE(live.session->agent().admits(json{{"type", "file.offer"}}));
  EXPECT_TRUE(live.session->agent().admits(json{{"type", "agent.observe"}}));
  // Over: only a new approval brings it back.
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", timers.wallMs() + 60'000}});
  // Nothing is expected to happen, so there is no condition to wait for.
  settle();
  EXPECT_FALSE(live.session->agentFullControl());
}

TEST_F(SessionAgentTest, ModeMessagesThatGiveNoFullControl) {
  // Each case spoils one thing only. The first has a good expiry but the wrong approval; the
  // others have the right approval and an expiry that is past, written with an offset, or null.
  struct Case {
    const char *name;
    const char *approval;
    // A function, because the expiry is counted from the wall clock at the moment the message is
    // built.
    std::function<json(std::int64_t)> expiry;
  } cases[] = {
      {"supervised approval", "supervised", [](std::int64_t now) { return json(now + 60'000); }},
      {"past expiry", "full", [](std::int64_t now) { return json(now - 1); }},
      {"offset instant", "full", [](std::int64_t) { return json("2099-01-01T00:00:00+00:00"); }},
      {"no expiry", "full", [](std::int64_t) { return json(nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Live live = liveHost(true, agentParticipant(), c.approval);
    live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", c.expiry(timers.wallMs())}});
    settle();
    EXPECT_FALSE(live.session->agentFullControl());
  }
  // A strict instant in the future works where the approval allows it.
  Live live = liveHost(true, agentParticipant(), "full");
  // The expiry is accepted as text in the form agentInstant writes, as well as in the plain
  // milliseconds the other tests send.
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", agentInstant(timers.wallMs() + 120'000)}});
  ASSERT_TRUE(pump([&] { return live.session->agentFullControl(); }));
}

TEST_F(SessionAgentTest, AnUnconfirmedReturnToSupervisedWarnsUntilTheServerConfirms) {
  Live live = liveHost(true, agentParticipant(), "full");
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", timers.wallMs() + 600'000}});
  ASSERT_TRUE(pump([&] { return live.session->agentFullControl(); }));
  const std::string path = std::string("/api/sessions/") + kSessionId + "/agent-mode";
  // Every try to tell the server fails with this status.
  statuses["POST " + path] = 503;
  // Started but not waited for: the pauses between its tries pass only when the loop below moves
  // fake time on.
  auto returning = start(live.session->setAgentMode());
  // Supervised at once, whatever the server says.
  EXPECT_FALSE(live.session->agentFullControl());
  // Four tries, 1, 2 and 4 seconds apart (never sooner; later only by the steps taken here).
  for (std::size_t tries = 1; tries < 4; ++tries) {
    ASSERT_TRUE(pump([&] { return posted(path).size() == tries; })) << tries;
    Millis waited(0);
    // The 20 s bound ends the loop if no further try comes, and the checks below then fail instead
    // of hanging.
    while (posted(path).size() == tries && waited < Millis(20000)) {
      advance(Millis(250));
      waited += Millis(250);
      // Gives the loop a moment after each step to send a try that has come due. Fake time may run
      // a few steps ahead meanwhile, which the 3000 ms of slack below allows for.
      quvo::async::runUntil([&] { return posted(path).size() > tries; }, Millis(20));
    }
    // The pause doubles: 1000 << 0 is 1000 ms after the first try, 1000 << 1 is 2000 after the
    // second, 1000 << 2 is 4000 after the third.
    const Millis expected(1000 << (tries - 1));
    EXPECT_GE(waited, expected) << tries;
    EXPECT_LE(waited, expected + Millis(3000)) << tries;
  }
  // The fourth failure is the last. The task finishes without a fifth try, and the warning stays
  // on.
  ASSERT_TRUE(pump([&] { return returning->done; }));
  EXPECT_EQ(posted(path).size(), 4u);
  EXPECT_EQ(posted(path).back(), json({{"mode", "supervised"}}));
  EXPECT_TRUE(live.session->agentModeUnconfirmed());
  // A "full" from the server does not clear it; its "supervised" does.
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "full"}, {"expiresAt", timers.wallMs() + 60'000}});
  settle();
  EXPECT_TRUE(live.session->agentModeUnconfirmed());
  EXPECT_FALSE(live.session->agentFullControl());
  live.socket->send(json{{"type", "agent.mode"}, {"mode", "supervised"}, {"expiresAt", nullptr}});
  ASSERT_TRUE(pump([&] { return !live.session->agentModeUnconfirmed(); }));
}

TEST_F(SessionAgentTest, LeasesLiveAtMostThirtySecondsAndOnlyAHigherEpochRevives) {
  Live live = agentHost();
  // Offers ten minutes under the same id and epoch, which renews the lease but for 30 s at most.
  lease(live, 1, kLeaseId, 600'000);
  EXPECT_TRUE(live.session->agentLeaseLive());
  advance(Millis(29'000));
  EXPECT_TRUE(live.session->agentLeaseLive());
  // Exactly 30,000 ms after the renewal, and the lease is already over: the last moment does not
  // count as live.
  advance(Millis(1'000));
  EXPECT_FALSE(live.session->agentLeaseLive());

  // The same epoch renews only the same lease; a lower one is ignored.
  lease(live, 1, kLeaseId);
  // Renewal works even after the lease has run out, as long as the id and the epoch are the same.
  EXPECT_TRUE(live.session->agentLeaseLive());
  lease(live, 1, "another-lease-id-0123456789");
  EXPECT_EQ(live.session->agent().leaseEpoch(), 1);
  // Epochs may skip numbers: 3 follows 1 directly, and the 2 that arrives afterwards is ignored as
  // older.
  lease(live, 3, kLeaseId);
  lease(live, 2, kLeaseId);
  EXPECT_EQ(live.session->agent().leaseEpoch(), 3);
  // The refused message does not use up its epoch: 4 is accepted further down with a proper id.
  lease(live, 4, "short");  // not a lease id
  EXPECT_EQ(live.session->agent().leaseEpoch(), 3);

  // Revoked: paused at once and what is pressed is let go.
  host.clearCalls();
  live.socket->send(json{{"type", "agent.lease"}, {"revoked", true}});
  ASSERT_TRUE(pump([&] { return host.count("releaseInput") > 0; }));
  EXPECT_FALSE(live.session->agentLeaseLive());
  // Before the revoke this would have been a renewal. Now the same id and epoch revive nothing,
  // and only 4 does.
  lease(live, 3, kLeaseId);
  EXPECT_FALSE(live.session->agentLeaseLive());
  lease(live, 4, kLeaseId);
  EXPECT_TRUE(live.session->agentLeaseLive());

  // Control taken away and given back: nothing until a lease of a higher epoch.
  auto revoking = start(live.session->setControl(false));
  ASSERT_TRUE(pump([&] { return revoking->done; }));
  auto granting = start(live.session->setControl(true));
  ASSERT_TRUE(pump([&] { return granting->done; }));
  lease(live, 4, kLeaseId);
  EXPECT_FALSE(live.session->agentLeaseLive());
  // Observing needs no live lease, so the action below is refused for its lease and not for a
  // missing observation.
  const std::string observation = observe(live);
  // LEASE_EXPIRED and not CONTROL_OFF, because control is on again and only the lease is missing.
  EXPECT_EQ(act(live, envelope("a1", kClick, observation, 4))["nativeErrorCode"], "LEASE_EXPIRED");
  lease(live, 5, kLeaseId);
  EXPECT_TRUE(live.session->agentLeaseLive());
}

TEST_F(SessionAgentTest, ActionsAreAnsweredOnceEachAndReplayedByTheirId) {
  Live live = agentHost();
  // Nothing but its own messages comes through from the agent in supervised mode.
  deliver(live, json{{"type", "chat"}, {"text", "hi"}});
  deliver(live, json{{"type", "input"}, {"action", "pointer"}, {"x", 0}, {"y", 0}, {"phase", "down"}});
  EXPECT_TRUE(live.session->chat().empty());
  EXPECT_EQ(inputs(), 0u);
  const std::string observation = observe(live);
  const json answer = live.sentOfType("agent.observation").back();
  EXPECT_EQ(answer["request"], 7);
  EXPECT_EQ(answer["captureRect"], json({{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}));
  // Four characters for "obs-" and 24 after it.
  EXPECT_EQ(observation.size(), 28u);

  // Applied: a move, a press and a release reach the desktop.
  const json applied = act(live, envelope("a1", kClick, observation));
  EXPECT_EQ(applied["executionStatus"], "applied");
  EXPECT_EQ(applied["principal"], kAgentId);
  EXPECT_EQ(applied["delegator"], kDelegatorId);
  EXPECT_EQ(applied["sessionId"], kSessionId);
  EXPECT_TRUE(applied["nativeErrorCode"].is_null());
  EXPECT_EQ(inputs(), 3u);
  // The receipt's keys go out in their fixed order.
  const std::string text = live.sentTexts().back();
  // Checked on the raw text, because a parsed json sorts its keys, and sorting would put
  // "actionId" before "protocol".
  EXPECT_LT(text.find("\"protocol\""), text.find("\"actionId\""));
  EXPECT_LT(text.find("\"retryable\""), text.find("\"safeMessage\""));

  // The same id: the same receipt, nothing applied again.
  advance(Millis(1000));
  // A second has passed, so this envelope carries new times. It still counts as the same action,
  // since the times are not part of what is compared, and the stored receipt comes back unchanged.
  EXPECT_EQ(act(live, envelope("a1", kClick, observation)), applied);
  EXPECT_EQ(inputs(), 3u);
  // The same id with other content.
  json other = kClick;
  other["button"] = "right";
  // Not retryable, because under this id the new content can never match the recorded action.
  const json conflict = act(live, envelope("a1", other, observation));
  EXPECT_EQ(conflict["nativeErrorCode"], "IDEMPOTENCY_CONFLICT");
  EXPECT_FALSE(conflict["retryable"]);

  struct Case {
    const char *name;
    // Built only when its case runs, so that the times are fresh and the named fault is the only
    // one. The epoch case sends 2 while the lease is at 1, and the layout case sends revision 9.
    std::function<json()> envelope;
    const char *code;
    bool retryable;
  } cases[] = {
      {"malformed", [&] { return json::array({1}); }, "INVALID", false},
      {"unknown observation", [&] { return envelope("a2", kClick, "obs-unknown"); }, "STALE_OBSERVATION", true},
      {"old epoch", [&] { return envelope("a3", kClick, observation, 0 + 2); }, "STALE_EPOCH", true},
      {"other layout", [&] { return envelope("a4", kClick, observation, 1, 9); }, "STALE_OBSERVATION", true},
      {"other display", [&] {
         json e = envelope("a5", kClick, observation);
         e["observation"]["displayIndex"] = 1;
         return e;
       }, "DISPLAY_CHANGED", true},
      {"other lease", [&] {
         json e = envelope("a6", kClick, observation);
         e["leaseToken"] = "some-other-lease-token-here";
         return e;
       }, "LEASE_EXPIRED", true},
      {"other session", [&] {
         json e = envelope("a7", kClick, observation);
         // A well-formed id, but not the id of this session.
         e["sessionId"] = kAgentId;
         return e;
       }, "INVALID", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json receipt = act(live, c.envelope());
    EXPECT_EQ(receipt["executionStatus"], "rejected");
    EXPECT_EQ(receipt["nativeErrorCode"], c.code);
    EXPECT_EQ(receipt["retryable"], c.retryable);
  }
  // Still the three calls of the first click: no refused action reached the desktop.
  EXPECT_EQ(inputs(), 3u);

  // 2.5 s past its deadline.
  json late = envelope("a8", kClick, observation);
  advance(Millis(12'500));
  EXPECT_EQ(act(live, late)["nativeErrorCode"], "DEADLINE");
  // An observation 61 s old is stale (the lease renewed meanwhile).
  for (int i = 0; i < 2; ++i) {
    advance(Millis(24'500));
    // Leaves the lease live when "a9" is judged. Otherwise the refusal would be about the lease
    // and not about the age of the observation.
    lease(live, 1);
  }
  EXPECT_EQ(act(live, envelope("a9", kClick, observation))["nativeErrorCode"], "STALE_OBSERVATION");
  // A new epoch forgets the action records: an old id is new again.
  lease(live, 2);
  // The new epoch also makes the old observation stale, so a new one is needed before acting.
  const std::string fresh = observe(live);
  // This content was a conflict under "a1" a moment ago. Now it is applied, and its three calls
  // bring the count from 3 to 6.
  EXPECT_EQ(act(live, envelope("a1", other, fresh, 2))["executionStatus"], "applied");
  EXPECT_EQ(inputs(), 6u);
}

TEST_F(SessionAgentTest, ASecondActionWhileOneRunsIsBusy) {
  Live live = agentHost();
  const std::string observation = observe(live);
  // Keeps the first click waiting at its first call to the native host, so that it is still
  // running when the others arrive.
  host.hold("input");
  deliver(live, json{{"type", "agent.action"}, {"envelope", envelope("a1", kClick, observation)}});
  ASSERT_TRUE(pump([&] { return host.waiting("input") == 1; }));
  // Its own id gets BUSY too: until the action ends there is no receipt to replay.
  const json again = act(live, envelope("a1", kClick, observation));
  EXPECT_EQ(again["nativeErrorCode"], "BUSY");
  EXPECT_TRUE(again["retryable"]);
  EXPECT_EQ(act(live, envelope("a2", kClick, observation))["nativeErrorCode"], "BUSY");
  // A click makes its three calls one after another, so only one is ever waiting and each has to
  // be completed before the next appears.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pump([&] { return host.waiting("input") == 1; }));
    host.complete("input", MethodResult::success());
  }
  // Two BUSY receipts, then the one for the first click, which ends last.
  ASSERT_TRUE(pump([&] { return live.sentOfType("agent.receipt").size() == 3u; }));
  EXPECT_EQ(live.sentOfType("agent.receipt").back()["receipt"]["executionStatus"], "applied");
}

TEST_F(SessionAgentTest, ControlTakenMidDragCancelsAndReleases) {
  Live live = agentHost();
  const std::string observation = observe(live);
  const json drag = {{"type", "drag"}, {"from", {{"x", 0.1}, {"y", 0.1}}}, {"to", {{"x", 0.9}, {"y", 0.9}}},
                     {"durationMs", 3000}};
  const auto receipts = live.sentOfType("agent.receipt").size();
  deliver(live, json{{"type", "agent.action"}, {"envelope", envelope("drag-1", drag, observation)}});
  // Paced: about 15.9 ms between moves once the button is down.
  ASSERT_TRUE(pump([&] { return inputs() == 2; }));
  advance(Millis(16));
  // Each 16 ms step is just over one interval and lets one move out, so two steps bring the count
  // from 2 to 4.
  advance(Millis(16));
  EXPECT_EQ(inputs(), 4u);
  // From here the counts cover only what happens once control is being taken away.
  host.clearCalls();
  auto revoking = start(live.session->setControl(false));
  ASSERT_TRUE(pump([&] { return revoking->done; }));
  // The next move would be due now. The input count stays at 0, so the drag sends nothing more
  // after control is gone.
  advance(Millis(16));
  ASSERT_TRUE(pump([&] { return live.sentOfType("agent.receipt").size() > receipts; }));
  const json receipt = live.sentOfType("agent.receipt").back()["receipt"];
  EXPECT_EQ(receipt["executionStatus"], "cancelled");
  EXPECT_EQ(receipt["nativeErrorCode"], "CONTROL_OFF");
  EXPECT_EQ(receipt["safeMessage"], "Stopped part way, and everything pressed was released.");
  EXPECT_GE(host.count("releaseInput"), 1u);
  EXPECT_EQ(inputs(), 0u);
}

TEST_F(SessionAgentTest, TypingNeedsTheFocusOnTheSharedScreenAndNoSecretEntry) {
  Live live = agentHost();
  // The answer from SetUp has to be dropped before another can take its place.
  host.forget("foregroundTarget");
  host.answer("foregroundTarget", ValueMap{{"onApprovedDisplay", false}, {"windowId", 9}});
  const std::string elsewhere = observe(live);
  const json typing = {{"type", "type_text"}, {"text", "secret"}};
  const json unseen = act(live, envelope("t1", typing, elsewhere));
  EXPECT_EQ(unseen["nativeErrorCode"], "UNSEEN_WINDOW");
  EXPECT_TRUE(unseen["retryable"]);
  // A click names its own place on the shared picture, so it is accepted although the focus is
  // elsewhere. Typed text would go to whatever has the focus.
  EXPECT_EQ(act(live, envelope("c1", kClick, elsewhere))["executionStatus"], "applied");

  // Secret entry: observations pause, actions are refused, the capture goes dark.
  live.session->setSecretEntry(true);
  EXPECT_TRUE(live.session->secretEntry());
  // Checked without waiting: the video track is off by the time setSecretEntry returns.
  EXPECT_FALSE(live.session->captureStream()->firstTrack(webrtc::TrackKind::Video)->enabled());
  // The request is text here and a number in observe. Either way it comes back as it was sent.
  deliver(live, json{{"type", "agent.observe"}, {"request", "r-2"}});
  ASSERT_TRUE(pump([&] { return live.sentOfType("agent.observation").back().contains("paused"); }));
  // Compared as a whole, so a paused answer gives away no observation id, size or revision.
  EXPECT_EQ(live.sentOfType("agent.observation").back(),
            json({{"type", "agent.observation"}, {"request", "r-2"}, {"paused", "secret_entry"}}));
  const json refused = act(live, envelope("c2", kClick, elsewhere));
  EXPECT_EQ(refused["nativeErrorCode"], "SECRET_ENTRY");
  EXPECT_TRUE(refused["retryable"]);
  live.session->setSecretEntry(false);
  EXPECT_TRUE(live.session->captureStream()->firstTrack(webrtc::TrackKind::Video)->enabled());
  // The observations issued before secret entry are forgotten.
  EXPECT_EQ(act(live, envelope("c3", kClick, elsewhere))["nativeErrorCode"], "STALE_OBSERVATION");
}

TEST_F(SessionAgentTest, BeforeTheCodeIsConfirmedAnActionIsRefusedForGood) {
  Live live = liveHost(false, agentParticipant());
  // No observation with this id was issued and no lease was given, yet the answer is CONTROL_OFF:
  // missing control is reported ahead of both.
  const json refused = act(live, envelope("a1", kClick, "obs-1"));
  EXPECT_EQ(refused["executionStatus"], "rejected");
  EXPECT_EQ(refused["nativeErrorCode"], "CONTROL_OFF");
  // Even this early refusal names the action, so the agent can match it to what it sent.
  EXPECT_EQ(refused["actionId"], "a1");
  EXPECT_FALSE(refused["retryable"]);
  EXPECT_EQ(inputs(), 0u);
}

}  // namespace
}  // namespace quvo::app::testing
