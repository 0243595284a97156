// Control of the host's desktop and display switching, on both sides, with a scripted
// desktop host and fake peers.

#include <gtest/gtest.h>

#include "app/core/host_shell.hpp"
#include "app/core/native_host.hpp"
#include "app/session/hosted_remote_session.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/tests/session_live_fixture.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Millis;
using quvo::engine::MethodResult;
using quvo::engine::ValueMap;
namespace webrtc = quvo::webrtc;

// Failures are compared as text, and this is the prefix the session's state errors carry in it.
std::string stateError(const std::string &text) { return "Bad state: " + text; }

// Plays the desktop calling into the app and expects a successful answer. The method name is taken
// by value, as the coroutine may outlast the caller's string.
quvo::async::Task<void> hostCalls(FakeHostChannel &host, std::string method) {
  const MethodResult answer = co_await host.deliver(std::move(method));
  EXPECT_TRUE(answer.isSuccess()) << answer.code() << " " << answer.message();
}

// Works on three records: the calls the scripted desktop received, the signals that reached the
// server end, and the messages sent to the peer. Each test compares those with the session's own
// state, since a grant must agree in all of them.
class SessionControlTest : public LiveSessionTest {
 protected:
  void SetUp() override {
    LiveSessionTest::SetUp();
    // The base fixture's script is dropped before the new answer is given. Tests below use the
    // same pair of calls whenever an answer has to change.
    host.forget("permissions");
    host.answer("permissions", ValueMap{{"input", true}});
    host.answer("authorize");
  }

  // Hands one message to the session as if it came over "quvo" and waits until it was
  // handled.
  void deliver(Live &live, const json &message) {
    live.session->receiveMessage(message.dump());
    // Handling a message can take several asynchronous steps, as a display switch does, so an
    // empty queue and not a single turn of the loop marks its end.
    ASSERT_TRUE(pump([&] { return live.session->pendingPackets() == 0; }));
  }

  // Calls of "authorize" with their "enabled" flag, in order.
  std::vector<bool> authorizations() const {
    // True stands for arming the desktop's input and false for disarming it. The order tells a
    // grant followed by a revoke from the reverse.
    std::vector<bool> out;
    for (const auto &call : host.calls()) {
      if (call.method == "authorize") {
        out.push_back(call.argument("enabled").asBool());
      }
    }
    return out;
  }

  // Lists what the session told the service about control, as seen at the server end.
  static std::vector<bool> controlSignals(const ServerEnd &socket) {
    std::vector<bool> out;
    for (const json &m : socket.ofType("control")) {
      out.push_back(m.at("enabled").get<bool>());
    }
    return out;
  }

  // Signalling reaches the server end through the loop.
  bool signalsBecome(const ServerEnd &socket, const std::vector<bool> &expected) {
    // Compares the whole list and returns at the first match. A test that expects no signal
    // therefore calls settle() and looks at the list directly, as an empty one would match at
    // once.
    return pump([&] { return controlSignals(socket) == expected; });
  }

  // A confirmed host to which the viewer has been granted control.
  Live controlledHost() {
    // Leaves traces that later checks must allow for: one "authorize" call with true and one
    // signal with true. host.clearCalls() removes the first but not the second.
    Live live = liveHost(true);
    auto granting = start(live.session->setControl(true));
    EXPECT_TRUE(pump([&] { return granting->done; }));
    EXPECT_FALSE(granting->failure) << granting->failure.value_or("");
    EXPECT_TRUE(live.session->control());
    return live;
  }

  // A host that can switch between the given screens ("0" is the one shared), each with an
  // identity named after it.
  Live switchingHost(const std::vector<std::string> &ids) {
    // Capabilities and screens are set before the session is made, so it finds them from the
    // start. Switching itself is still off; allowSwitching() turns it on.
    host.forget("capabilities");
    host.answer("capabilities",
                ValueMap{{"control", true}, {"text", true}, {"displays", true}});
    for (const auto &id : ids) {
      webrtc::ScreenSource source = screenSource(id);
      source.name = "Screen " + id;
      screenList.push_back(source);
    }
    host.answer("displayIdentity", std::string("identity"));
    Live live = liveHost(true);
    return live;
  }

  void allowSwitching(Live &live) {
    auto allowing = start(live.session->allowDisplaySwitching(true));
    ASSERT_TRUE(pump([&] { return allowing->done; }));
    ASSERT_FALSE(allowing->failure) << *allowing->failure;
    ASSERT_TRUE(live.session->displaySwitchAllowed());
  }
};

// ---------------------------------------------------------------------------------------
// Granting on the host

TEST_F(SessionControlTest, AllowingARequestConfirmsTheCodeBeforeControlIsGranted) {
  Live live = liveHost(false);
  auto &session = *live.session;
  // The request merely raises the card for the user. The empty list of authorizations shows that
  // the desktop is not armed yet.
  deliver(live, json{{"type", "control.request"}});
  ASSERT_TRUE(session.controlRequestPending());
  EXPECT_TRUE(authorizations().empty());

  // One answer does two things: it confirms the security code and then grants control, so the user
  // need not confirm separately.
  auto allowing = start(session.answerControlRequest(true));
  ASSERT_TRUE(pump([&] { return allowing->done; }));
  ASSERT_FALSE(allowing->failure) << *allowing->failure;
  EXPECT_TRUE(session.verification()->confirmed());
  EXPECT_FALSE(session.controlRequestPending());
  EXPECT_TRUE(session.control());
  EXPECT_EQ(authorizations(), std::vector<bool>{true});
  EXPECT_TRUE(signalsBecome(*live.socket, {true}));

  // The code's confirmation went out before the grant.
  std::vector<std::string> order;
  // "verify" messages without a "result" belong to the comparison itself and are left out, so the
  // list holds just the confirmation and the grant.
  for (const json &m : live.socket->received) {
    const std::string type = m.value("type", "");
    if ((type == "verify" && m.contains("result")) || type == "control") {
      order.push_back(type);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"verify", "control"}));
}

TEST_F(SessionControlTest, OfferingBeforeTheCodeShowsTheCardAndRefusingAnswersTheViewer) {
  Live live = liveHost(false);
  auto &session = *live.session;
  // With the code still unconfirmed an offer cannot grant anything; it raises the same card a
  // viewer's request would.
  auto offering = start(session.offerControl());
  ASSERT_TRUE(pump([&] { return offering->done; }));
  EXPECT_TRUE(session.controlRequestPending());
  EXPECT_FALSE(session.control());
  EXPECT_TRUE(authorizations().empty());

  auto refusing = start(session.answerControlRequest(false));
  ASSERT_TRUE(pump([&] { return refusing->done; }));
  EXPECT_FALSE(session.controlRequestPending());
  // "control.denied" passes the gate of an unconfirmed host.
  EXPECT_EQ(live.sentOfType("control.denied").size(), 1u);
  EXPECT_FALSE(session.control());
}

TEST_F(SessionControlTest, OfferingAfterTheCodeGrantsAtOnce) {
  Live live = liveHost(true);
  auto offering = start(live.session->offerControl());
  ASSERT_TRUE(pump([&] { return offering->done; }));
  EXPECT_TRUE(live.session->control());
  // The code is already confirmed, so the card is skipped and the offer acts as the grant.
  EXPECT_FALSE(live.session->controlRequestPending());
  EXPECT_TRUE(signalsBecome(*live.socket, {true}));
}

// Each case spoils one condition and leaves the others good, so the failure text shows which check
// stopped the grant. In all of them control stays off and the service hears nothing.
TEST_F(SessionControlTest, ARefusedGrantSaysWhyAndLeavesControlOff) {
  struct Case {
    const char *name;
    bool confirm;
    bool controllableDisplay;
    MethodResult permissions;
    MethodResult authorize;
    std::string failure;
  };
  // A "reasonCode" from the desktop selects its own sentence, while a bare refusal gives the
  // general one about accessibility access. An error from "authorize" reaches the caller with its
  // code and message.
  const Case cases[] = {
      {"code not compared", false, true, MethodResult::success(ValueMap{{"input", true}}),
       MethodResult::success(), stateError("Compare the security code before allowing control.")},
      {"display without input", true, false, MethodResult::success(ValueMap{{"input", true}}),
       MethodResult::success(),
       stateError("Choose a display that supports control and connect first.")},
      {"desktop gives a reason", true, true,
       MethodResult::success(ValueMap{{"input", false}, {"reasonCode", "no-xtest"}}),
       MethodResult::success(),
       stateError("This X server has no XTest extension, so this computer can be seen but not "
                  "controlled.")},
      {"desktop gives no reason", true, true, MethodResult::success(ValueMap{{"input", false}}),
       MethodResult::success(),
       stateError("Enable accessibility access for Quvo in your device settings first.")},
      {"desktop refuses to arm input", true, true,
       MethodResult::success(ValueMap{{"input", true}}),
       MethodResult::error("PERMISSION_REQUIRED", "Allow input first."),
       "HostChannelError(PERMISSION_REQUIRED, Allow input first.)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The desktop is shared by the cases, so all three answers are replaced before the session is
    // made; "selectDisplay" tells it whether the display can be controlled.
    host.forget("selectDisplay");
    host.answer("selectDisplay", c.controllableDisplay);
    host.forget("permissions");
    host.script("permissions", c.permissions);
    host.forget("authorize");
    host.script("authorize", c.authorize);
    Live live = liveHost(c.confirm);
    auto granting = start(live.session->setControl(true));
    ASSERT_TRUE(pump([&] { return granting->done; }));
    EXPECT_EQ(granting->failure, c.failure);
    // Gives a wrongly sent signal the time to arrive before the list is checked for being empty.
    settle();
    EXPECT_FALSE(live.session->control());
    EXPECT_TRUE(controlSignals(*live.socket).empty());
  }
}

// ---------------------------------------------------------------------------------------
// Only the newest change counts

TEST_F(SessionControlTest, ARevokeWhileTheGrantArmsTheDesktopWins) {
  Live live = liveHost(true);
  auto &session = *live.session;
  host.forget("authorize");
  // A held call stays unanswered until complete(), which freezes the grant at the moment when the
  // desktop is being armed.
  host.hold("authorize");
  auto granting = start(session.setControl(true));
  ASSERT_TRUE(pump([&] { return host.waiting("authorize") == 1; }));
  // Starting a session may already have released input, so the test compares with this count
  // rather than with zero.
  const std::size_t releasesBefore = host.count("release");

  auto revoking = start(session.setControl(false));
  settle();
  // The desktop reports success for a grant that is no longer wanted. The session must not act on
  // that answer, and the caller of the grant gets no error either.
  ASSERT_TRUE(host.complete("authorize", MethodResult::success()));
  ASSERT_TRUE(pump([&] { return granting->done; }));
  EXPECT_FALSE(granting->failure);
  EXPECT_FALSE(session.control());
  // The superseded grant let go of what it armed at once.
  EXPECT_GT(host.count("release"), releasesBefore);

  // The revoke itself runs after it, on the same chain.
  ASSERT_TRUE(pump([&] { return host.waiting("authorize") == 1; }));
  ASSERT_TRUE(host.complete("authorize", MethodResult::success()));
  ASSERT_TRUE(pump([&] { return revoking->done; }));
  EXPECT_FALSE(revoking->failure);
  EXPECT_FALSE(session.control());
  EXPECT_EQ(authorizations(), (std::vector<bool>{true, false}));
  // The superseded grant was not announced: a "true" here would have let the viewer believe for a
  // moment that it had control.
  EXPECT_TRUE(signalsBecome(*live.socket, {false}));
}

TEST_F(SessionControlTest, TheServiceTakingControlAwayWinsOverAGrantUnderWay) {
  Live live = liveHost(true);
  auto &session = *live.session;
  host.forget("authorize");
  host.hold("authorize");
  auto granting = start(session.setControl(true));
  ASSERT_TRUE(pump([&] { return host.waiting("authorize") == 1; }));
  const std::size_t releasesBefore = host.count("release");

  live.socket->send(json{{"type", "control"}, {"enabled", false}});
  // Input is released as soon as the service's message arrives, while the grant is still waiting
  // for the desktop.
  ASSERT_TRUE(pump([&] { return host.count("release") > releasesBefore; }));
  ASSERT_TRUE(host.complete("authorize", MethodResult::success()));
  ASSERT_TRUE(pump([&] { return granting->done; }));
  settle();
  EXPECT_FALSE(session.control());
  EXPECT_FALSE(session.desiredControl());
  EXPECT_TRUE(controlSignals(*live.socket).empty());
  // What the late grant armed was let go again.
  EXPECT_GE(host.count("release"), releasesBefore + 2);
  // No call with false follows: taking control away on the service's word releases input but does
  // not go through "authorize".
  EXPECT_EQ(authorizations(), std::vector<bool>{true});
}

TEST_F(SessionControlTest, TheServiceTurnsControlOffWithoutAuthorizing) {
  Live live = controlledHost();
  auto &session = *live.session;
  // Forgets the calls of the grant, so that the counts below start at zero.
  host.clearCalls();
  // The host alone grants: the service's "true" changes nothing.
  live.socket->send(json{{"type", "control"}, {"enabled", true}});
  live.socket->send(json{{"type", "control"}, {"enabled", false}});
  ASSERT_TRUE(pump([&] { return !session.control(); }));
  ASSERT_TRUE(pump([&] { return host.count("release") == 1; }));
  EXPECT_EQ(host.count("authorize"), 0u);
  // Lets a signal sent in reply arrive: the session must not repeat to the service what the
  // service has just told it.
  settle();
  EXPECT_EQ(controlSignals(*live.socket), std::vector<bool>{true});  // only the grant's own
}

TEST_F(SessionControlTest, ThePanicKeyTakesControlAwayThroughTheShell) {
  host.allowUnscripted();  // the shell's status and notices
  Live live = controlledHost();
  auto &session = *live.session;
  // The shell works on a hosted session, so the live one is wrapped and attached; from then on a
  // call by the desktop can reach it.
  HostedRemoteSession hosted(live.session);
  HostShell shell;
  shell.attach(&hosted);
  host.clearCalls();
  // The epoch has to rise with the revoke, which is how work begun under the old grant can be told
  // apart from later work.
  const auto epoch = session.controlEpoch();

  auto panic = start(hostCalls(host, "shell.panic"));
  ASSERT_TRUE(pump([&] { return panic->done; }));
  EXPECT_FALSE(panic->failure);
  EXPECT_FALSE(session.control());
  EXPECT_GT(session.controlEpoch(), epoch);
  EXPECT_EQ(authorizations(), std::vector<bool>{false});
  // The "true" stems from controlledHost(): the calls were cleared above, but the signals at the
  // server end were not.
  EXPECT_TRUE(signalsBecome(*live.socket, {true, false}));
  // The panic key ends control, not the session.
  EXPECT_FALSE(session.terminal());
  // The shell holds a bare pointer to `hosted`, so it is detached while both still exist.
  shell.attach(nullptr);
}

// ---------------------------------------------------------------------------------------
// The permission watch

TEST_F(SessionControlTest, PermissionChecksReArmAfterAStrikeAndRevokeAfterThree) {
  // The desktop is asked every 3 s while control is on. A refusal is a strike, a good answer
  // clears the strikes and arms input again, and the third strike in a row revokes control.
  Live live = controlledHost();
  auto &session = *live.session;
  const auto denied = ValueMap{{"input", false}};
  const auto granted = ValueMap{{"input", true}};

  host.forget("permissions");
  host.answer("permissions", denied);
  // One period brings one check and so one strike, which leaves control on: a single bad answer
  // may be passing.
  advance(Millis(3000));
  ASSERT_TRUE(pump([&] { return session.permissionStrikes() == 1; }));
  EXPECT_TRUE(session.control());

  // Granted again: re-armed with a short pause of the viewer's input.
  host.forget("permissions");
  host.answer("permissions", granted);
  // Cleared so that the list below shows just the call that arms input again.
  host.clearCalls();
  advance(Millis(3000));
  ASSERT_TRUE(pump([&] { return authorizations() == std::vector<bool>{true}; }));
  EXPECT_EQ(session.permissionStrikes(), 0);
  EXPECT_GT(session.inputPauseUntil(), 0);
  EXPECT_TRUE(session.control());

  host.forget("permissions");
  host.answer("permissions", denied);
  // Counting starts anew after the good answer: these two periods give strikes one and two, and
  // the third period further down is the one that revokes.
  advance(Millis(3000));
  advance(Millis(3000));
  ASSERT_TRUE(pump([&] { return session.permissionStrikes() == 2; }));
  EXPECT_TRUE(session.control());
  EXPECT_FALSE(session.error());
  advance(Millis(3000));
  ASSERT_TRUE(pump([&] { return !session.control() && session.error().has_value(); }));
  EXPECT_EQ(session.error(),
            "Control permission was removed. Enable it in system settings to continue.");
  EXPECT_EQ(session.permissionStrikes(), 0);
  // Arming again after the first strike sent no second "true"; for the service control was on
  // throughout, up to the revoke.
  EXPECT_TRUE(signalsBecome(*live.socket, {true, false}));
}

// ---------------------------------------------------------------------------------------
// Control on the viewer

TEST_F(SessionControlTest, ViewerAsksIsRefusedAndIsGrantedByTheService) {
  Live live = liveViewer();
  auto &session = *live.session;
  session.requestControl();
  EXPECT_TRUE(session.controlRequested());
  // An unanswered request blocks another, so the count below stays at one. After the refusal the
  // viewer may ask again, which makes it two.
  session.requestControl();  // one request at a time
  EXPECT_EQ(live.sentOfType("control.request").size(), 1u);

  deliver(live, json{{"type", "control.denied"}});
  EXPECT_FALSE(session.controlRequested());
  EXPECT_TRUE(session.controlDeclined());

  session.requestControl();
  EXPECT_FALSE(session.controlDeclined());
  // The answer that counts comes from the service over signalling, not from the peer's message
  // channel.
  live.socket->send(json{{"type", "control"}, {"enabled", true}});
  ASSERT_TRUE(pump([&] { return session.control(); }));
  EXPECT_FALSE(session.controlRequested());
  session.requestControl();  // nothing to ask for
  EXPECT_EQ(live.sentOfType("control.request").size(), 2u);

  live.socket->send(json{{"type", "control"}, {"enabled", false}});
  ASSERT_TRUE(pump([&] { return !session.control(); }));
}

// ---------------------------------------------------------------------------------------
// Displays on the viewer

TEST_F(SessionControlTest, DisplayListsAreReadCarefully) {
  // The cases run on one session and build on each other. The last one expects revision 7, the one
  // left by the case before, since an ignored message must change nothing.
  Live live = liveViewer();
  auto &session = *live.session;
  struct Case {
    const char *name;
    json message;
    std::vector<std::string> names;
    std::optional<int> selected;
    std::optional<int> revision;
  };
  // 61 characters, a length the reader treats as unusable.
  const std::string longName(61, 'n');
  // Names are trimmed. A list shorter than "count" is dropped as a whole, so three displays are
  // called "1", "2" and "3" instead of "A", "B" and "3", while within a full list each unusable
  // entry gets its own number. A "selected" beyond the count, such as 5 of 3, becomes none, and a
  // count of zero clears the list.
  const Case cases[] = {
      {"two named", json{{"count", 2}, {"revision", 4}, {"selected", 1},
                         {"names", {"  Left  ", "Right"}}},
       {"Left", "Right"}, 1, 4},
      {"names list too short", json{{"count", 3}, {"revision", 5}, {"selected", 0},
                                    {"names", {"A", "B"}}},
       {"1", "2", "3"}, 0, 5},
      {"unusable entries", json{{"count", 3}, {"revision", 6}, {"selected", 5},
                                {"names", {longName, nullptr, "   "}}},
       {"1", "2", "3"}, std::nullopt, 6},
      {"switching withdrawn", json{{"count", 0}, {"revision", 7}, {"selected", -1}},
       {}, std::nullopt, 7},
      {"count above 16 is ignored", json{{"count", 17}, {"revision", 8}, {"selected", 0}},
       {}, std::nullopt, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    json message = c.message;
    message["type"] = "display.access";
    deliver(live, message);
    EXPECT_EQ(session.peerDisplayNames(), c.names);
    EXPECT_EQ(session.selectedDisplay(), c.selected);
    EXPECT_EQ(session.peerDisplayRevision(), c.revision);
  }
  deliver(live, json{{"type", "display.available"}, {"count", 3}});
  EXPECT_EQ(session.peerDisplayCount(), 3);
  // The same limit of 16 holds for the plain count: 17 is ignored and 3 stays.
  deliver(live, json{{"type", "display.available"}, {"count", 17}});
  EXPECT_EQ(session.peerDisplayCount(), 3);
}

TEST_F(SessionControlTest, ViewerDisplayRequestIsDeclinedOrAnsweredByAList) {
  Live live = liveViewer();
  auto &session = *live.session;
  session.requestDisplays();
  // The second call finds the first one unanswered and sends nothing.
  session.requestDisplays();
  EXPECT_EQ(live.sentOfType("display.request").size(), 1u);
  deliver(live, json{{"type", "display.denied"}});
  EXPECT_FALSE(session.displayRequestSent());
  EXPECT_TRUE(session.displayRequestDeclined());

  // A new request clears the mark of the refusal. This time the list of displays is itself the
  // answer and ends the request.
  session.requestDisplays();
  EXPECT_FALSE(session.displayRequestDeclined());
  deliver(live, json{{"type", "display.access"}, {"count", 2}, {"revision", 1}, {"selected", 0}});
  EXPECT_FALSE(session.displayRequestSent());
}

TEST_F(SessionControlTest, ViewerSwitchWaitsForItsOwnResult) {
  Live live = liveViewer();
  auto &session = *live.session;
  // Control is granted first, because the switch has to remember whether it was on.
  live.socket->send(json{{"type", "control"}, {"enabled", true}});
  ASSERT_TRUE(pump([&] { return session.control(); }));
  deliver(live, json{{"type", "display.access"}, {"count", 3}, {"revision", 9}, {"selected", 0},
                     {"names", {"A", "B", "C"}}});

  // All three stop before a message is sent. With three displays the valid indexes are 0 to 2, and
  // 0 is the one selected.
  session.switchRemoteDisplay(0);   // already shown
  session.switchRemoteDisplay(3);   // no such display
  session.switchRemoteDisplay(-1);
  EXPECT_TRUE(live.sentOfType("display.select").empty());

  session.switchRemoteDisplay(1);
  EXPECT_TRUE(session.displaySwitching());
  EXPECT_TRUE(session.controlBeforeSwitch());
  const auto texts = live.sentTexts();
  // Makes sure that the message before the last one exists. It must be the release of input, so
  // that no key or button stays down on the display being left.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(json::parse(texts[texts.size() - 2]).value("type", ""), "input.release");
  // The request number starts at 1 and goes up with each switch, and the revision repeats the one
  // from the list, so that the host can tell a choice made from an outdated list.
  EXPECT_EQ(json::parse(texts.back()),
            (json{{"type", "display.select"}, {"index", 1}, {"request", 1}, {"revision", 9}}));
  session.switchRemoteDisplay(2);  // one switch at a time
  EXPECT_EQ(live.sentOfType("display.select").size(), 1u);

  // An answer to an older request changes nothing; 15 s without one brings the notice.
  deliver(live, json{{"type", "display.result"}, {"ok", true}, {"control", true}, {"request", 0}});
  EXPECT_TRUE(session.displaySwitching());
  // 14,999 ms and then one more make the 15,000 exactly, so the notice is tested on both sides of
  // its limit. The switch stays open after it, and a late result still counts.
  advance(Millis(14999));
  EXPECT_FALSE(session.hostNotice());
  advance(Millis(1));
  EXPECT_EQ(session.hostNotice(), "Display change is taking longer than expected.");

  // The number fits the open switch, so this one ends it. The new notice replaces the one about
  // the delay, as the display works but cannot be controlled.
  deliver(live, json{{"type", "display.result"}, {"ok", true}, {"control", false}, {"request", 1}});
  EXPECT_FALSE(session.displaySwitching());
  EXPECT_EQ(session.hostNotice(), "This display can be seen but not controlled.");

  session.switchRemoteDisplay(2);
  EXPECT_FALSE(session.hostNotice());
  deliver(live, json{{"type", "display.result"}, {"ok", false}, {"control", true}, {"request", 2}});
  EXPECT_EQ(session.hostNotice(), "The host could not change displays.");
  // The timer of a finished switch must not fire: after another full 15 s the failure is still
  // what the user reads.
  advance(Millis(15000));
  EXPECT_EQ(session.hostNotice(), "The host could not change displays.");
}

// ---------------------------------------------------------------------------------------
// Displays on the host

TEST_F(SessionControlTest, OfferingDisplaysNeedsTwoIdentifiedOnesWithTheSharedOne) {
  Live live = switchingHost({"0", "1"});
  auto &session = *live.session;
  // The answers are used in turn, so the second display gets null and cannot be identified. One
  // identified display is not enough for an offer.
  host.forget("displayIdentity");
  host.answer("displayIdentity", std::string("id-0"));
  host.answer("displayIdentity", nullptr);
  auto allowing = start(session.allowDisplaySwitching(true));
  ASSERT_TRUE(pump([&] { return allowing->failure.has_value(); }));
  EXPECT_EQ(allowing->failure,
            stateError("Connect another supported display before allowing switching."));
  EXPECT_FALSE(session.displaySwitchAllowed());
  // The viewer is told as well: a count of zero says that there is nothing to switch between.
  EXPECT_EQ(live.sentOfType("display.access").back().at("count"), 0);

  // With an identity for each display the same call succeeds. "selected" is 0 because the shared
  // screen "0" stands first in the list.
  host.forget("displayIdentity");
  host.answer("displayIdentity", std::string("id-0"));
  host.answer("displayIdentity", std::string("id-1"));
  allowSwitching(live);
  const json access = live.sentOfType("display.access").back();
  EXPECT_EQ(access.at("count"), 2);
  EXPECT_EQ(access.at("selected"), 0);
  EXPECT_EQ(access.at("revision"), session.displayRevision());
  EXPECT_EQ(access.at("names"), (json{"Screen 0", "Screen 1"}));

  auto withdrawing = start(session.allowDisplaySwitching(false));
  ASSERT_TRUE(pump([&] { return withdrawing->done; }));
  EXPECT_FALSE(session.displaySwitchAllowed());
  EXPECT_EQ(live.sentOfType("display.access").back().at("count"), 0);
  // Withdrawing sends no names along, so the viewer keeps no list to choose from.
  EXPECT_FALSE(live.sentOfType("display.access").back().contains("names"));
}

TEST_F(SessionControlTest, HostAnswersDisplayRequests) {
  Live live = switchingHost({"0", "1"});
  auto &session = *live.session;
  deliver(live, json{{"type", "display.request"}});
  EXPECT_TRUE(session.displayRequestPending());
  // A refusal is sent to the viewer as a message of its own and leaves switching off, so the next
  // request raises the card again.
  auto refusing = start(session.answerDisplayRequest(false));
  ASSERT_TRUE(pump([&] { return refusing->done; }));
  EXPECT_FALSE(session.displayRequestPending());
  EXPECT_EQ(live.sentOfType("display.denied").size(), 1u);

  deliver(live, json{{"type", "display.request"}});
  auto allowing = start(session.answerDisplayRequest(true));
  ASSERT_TRUE(pump([&] { return allowing->done; }));
  EXPECT_FALSE(allowing->failure);
  EXPECT_FALSE(session.displayRequestPending());
  EXPECT_TRUE(session.displaySwitchAllowed());

  // Already allowed: a further request needs no answer.
  deliver(live, json{{"type", "display.request"}});
  EXPECT_FALSE(session.displayRequestPending());
}

TEST_F(SessionControlTest, SwitchRequestsAreCheckedBeforeTheCaptureChanges) {
  Live live = switchingHost({"0", "1"});
  auto &session = *live.session;
  allowSwitching(live);
  // The count of captures opened so far; it has to be the same after all the cases.
  const std::size_t captures = captureOptions.size();
  const auto revision = session.displayRevision();
  struct Case {
    const char *name;
    json select;
    json result;
  };
  // The answer repeats the request number when it is an integer; the text "3" is left out. The two
  // cases with a bad index carry no revision, so it is the index that refuses them. Choosing the
  // shared display, index 0, succeeds without any change, and "control" is false because none was
  // granted.
  const Case cases[] = {
      {"older revision", json{{"index", 1}, {"request", 1}, {"revision", revision - 1}},
       json{{"ok", false}, {"control", false}, {"request", 1}}},
      {"index out of range", json{{"index", 2}, {"request", 2}},
       json{{"ok", false}, {"control", false}, {"request", 2}}},
      {"index not an integer", json{{"index", "1"}, {"request", "3"}},
       json{{"ok", false}, {"control", false}}},
      {"the shared display", json{{"index", 0}, {"request", 4}, {"revision", revision}},
       json{{"ok", true}, {"control", false}, {"request", 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    json select = c.select;
    select["type"] = "display.select";
    deliver(live, select);
    json result = c.result;
    result["type"] = "display.result";
    ASSERT_FALSE(live.sentOfType("display.result").empty());
    EXPECT_EQ(live.sentOfType("display.result").back(), result);
  }
  EXPECT_EQ(captureOptions.size(), captures);
  // A refused choice does not withdraw the offer, so the viewer can choose again.
  EXPECT_TRUE(session.displaySwitchAllowed());
}

TEST_F(SessionControlTest, SwitchingChangesTheCaptureAndRestoresControl) {
  Live live = switchingHost({"0", "1"});
  auto &session = *live.session;
  allowSwitching(live);
  auto granting = start(session.setControl(true));
  ASSERT_TRUE(pump([&] { return granting->done; }));
  ASSERT_TRUE(session.control());
  // Leaves just the calls made by the switch itself, so the grant above does not show in the
  // authorizations.
  host.clearCalls();

  // Has to be set before the request arrives, since the switch opens its new capture while the
  // message is handled.
  nextCapture = screenCapture("screen-b");
  deliver(live, json{{"type", "display.select"}, {"index", 1}, {"request", 7},
                     {"revision", session.displayRevision()}});
  EXPECT_EQ(live.sentOfType("display.result").back(),
            (json{{"type", "display.result"}, {"ok", true}, {"control", true}, {"request", 7}}));
  EXPECT_EQ(session.captureSourceId(), "1");
  ASSERT_FALSE(captureOptions.empty());
  EXPECT_EQ(captureOptions.back().sourceId, "1");
  // Taken away for the change, given back after it.
  EXPECT_EQ(authorizations(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(session.control());
  // After the change a new list goes to the viewer, with the display now shown as the selected
  // one.
  EXPECT_EQ(live.sentOfType("display.access").back().at("selected"), 1);
}

TEST_F(SessionControlTest, ASwitchFindingTheLayoutChangedDropsTheOffer) {
  Live live = switchingHost({"0", "1"});
  auto &session = *live.session;
  allowSwitching(live);
  const auto revision = session.displayRevision();
  // The revision in the request still matches, so the request passes that check; the missing
  // display is found when the switch looks at the screens again.
  screenList.pop_back();  // display "1" went away
  deliver(live, json{{"type", "display.select"}, {"index", 1}, {"request", 1},
                     {"revision", revision}});
  EXPECT_EQ(live.sentOfType("display.result").back().at("ok"), false);
  EXPECT_FALSE(session.displaySwitchAllowed());
  // The higher revision makes choices from the old list invalid, even if switching is allowed
  // again later.
  EXPECT_GT(session.displayRevision(), revision);
  EXPECT_EQ(session.error(),
            "The display layout changed. Allow display switching again to continue.");
  EXPECT_EQ(live.sentOfType("display.access").back().at("count"), 0);
}

TEST_F(SessionControlTest, DisplayCountIsAnnouncedOnceAfterTheCode) {
  host.forget("capabilities");
  host.answer("capabilities", ValueMap{{"control", true}, {"text", true}, {"displays", true}});
  screenList = {screenSource("0"), screenSource("1"), screenSource("2")};
  Live live = liveHost(false);
  // Waits for anything the session might send by itself, so that the empty list below means
  // something.
  settle();
  EXPECT_TRUE(live.sentOfType("display.available").empty());
  EXPECT_FALSE(live.session->displayCountAnnounced());

  auto confirming = start(live.session->confirmSharePeer());
  ASSERT_TRUE(pump([&] { return confirming->done; }));
  ASSERT_TRUE(pump([&] { return !live.sentOfType("display.available").empty(); }));
  // All three screens are counted, the shared one included.
  EXPECT_EQ(live.sentOfType("display.available").back().at("count"), 3);
  // A repeated connected state, as after a short interruption, must not announce the count a
  // second time.
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  settle();
  EXPECT_EQ(live.sentOfType("display.available").size(), 1u);
}

}  // namespace
}  // namespace quvo::app::testing
