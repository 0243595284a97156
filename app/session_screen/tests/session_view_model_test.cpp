/*
 * Tests the logic behind the session screen without widgets. The fixture builds a SessionViewState
 * over a fake session, a fake clock, a fake clipboard and callbacks that count or answer. A test
 * changes the session's fields, calls notify() where the state has to react to a change, and then
 * reads texts and phases or looks at what the fakes recorded. Most getters are read straight after
 * a field changes, whereas the request and consent models follow notifications and timers. Small
 * formatting helpers for links, countdowns and elapsed time are tested first.
 */
#include "app/session_screen/session_view_model.hpp"

#include <gtest/gtest.h>

#include "app/core/l10n.hpp"
#include "app/session_screen/qr_connect_model.hpp"
#include "app/session_screen/session_elapsed.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenSession;

// Keeps each written text in order, so a test can check several copies at once. Both tasks finish
// without waiting, which lets a test look at the result right after spawn().
class FakeClipboard final : public quvo::ui::TextClipboard {
 public:
  std::vector<std::string> written;
  async::Task<void> setText(std::string text) override {
    written.push_back(std::move(text));
    co_return;
  }
  async::Task<std::optional<std::string>> text() override {
    co_return written.empty() ? std::nullopt : std::optional<std::string>(written.back());
  }
};

class SessionViewStateTest : public ::testing::Test {
 protected:
  // Values set on the session before this call are what the state sees as its starting point;
  // values set later count as changes. The callbacks point into the fixture, so the returned state
  // must be destroyed before it, as a local in the test is.
  std::unique_ptr<SessionViewState> make(bool arabic = false) {
    SessionViewFields fields;
    fields.arabic = arabic;
    fields.onClose = [this]() -> async::Task<void> {
      closes += 1;
      co_return;
    };
    SessionViewState::Outside outside;
    outside.timers = &timers;
    outside.clipboard = &clipboard;
    outside.portalCapture = [this] { return portal; };
    outside.canControl = [] { return true; };
    // The answer is read when the question is asked, so a test can refuse first and accept on a
    // second try with the same state.
    outside.confirmPortal = [this]() -> async::Task<bool> {
      portalAsked += 1;
      co_return portalAnswer;
    };
    // Notes how many screens were offered. An empty pick plays a person who cancels, otherwise it
    // is an index into the offered list.
    outside.pickScreen =
        [this](std::vector<ScreenChoice> list) -> async::Task<std::optional<std::size_t>> {
      offered.push_back(list.size());
      co_return pick;
    };
    outside.releaseInput = [this] { releases += 1; };
    outside.clearInputState = [this] { clears += 1; };
    auto state = std::make_unique<SessionViewState>(session, fields, outside);
    // The subscription is kept in the fixture so that notices are collected for the whole test.
    noticeSubscription =
        state->noticeShown().addListener([this](const std::string &text) { notices.push_back(text); });
    return state;
  }

  async::FakeTimers timers;
  FakeClipboard clipboard;
  FakeScreenSession session;
  bool portal = false;
  bool portalAnswer = false;
  int portalAsked = 0;
  std::optional<std::size_t> pick;
  std::vector<std::size_t> offered;
  std::vector<std::string> notices;
  int closes = 0;
  int releases = 0;
  int clears = 0;
  quvo::ui::Subscription noticeSubscription;
};

// Time is cut down to whole seconds, so 999 ms is still 00:00, and a negative span from a clock
// that moved back shows as zero. Hours appear from 3600000 ms on. With a start at 1000, the time
// 66000 gives 65 seconds, or 01:05; without a start the status stands alone.
TEST(SessionElapsedTest, FormatsMinutesBelowAnHourAndHoursFromOne) {
  struct Case {
    long long ms;
    const char *text;
  } cases[] = {{3599000, "59:59"}, {3600000, "1:00:00"}, {3547000, "59:07"},
               {3723000, "1:02:03"}, {-5000, "00:00"}, {999, "00:00"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(SessionElapsed::format(std::chrono::milliseconds(c.ms)), c.text);
  }
  EXPECT_EQ(SessionElapsed("Connected", std::nullopt).text(5000), "Connected");
  EXPECT_EQ(SessionElapsed("Connected", 1000).text(66000), "Connected · 01:05");
}

// Path and query of the server address are dropped and the port is kept. The code is
// percent-encoded, so "&" and "=" inside it cannot begin another parameter. The invitation text
// keeps its passcode line even when the passcode is empty.
TEST(QrConnectTest, LinksKeepSchemeHostAndPortWithOneParameter) {
  EXPECT_EQ(joinLink("https://h:8443/x?y=1", "123456789"), "https://h:8443/?join=123456789");
  EXPECT_EQ(supportLink("https://h:8443/x?y=1", "123456789"), "https://h:8443/?help=123456789");
  EXPECT_EQ(supportLink("http://127.0.0.1:8080", "12 3&a=b"),
            "http://127.0.0.1:8080/?help=12%203%26a%3Db");
  EXPECT_EQ(invitationText("123456789", "", "https://s"),
            "Quvo session: 123456789\nPasscode: \nServer: https://s");
}

// The two helpers round in opposite directions. An expiry of 30500 ms is cut down to 0:30, while a
// countdown of 64200 ms goes up to 1:05 and 400 ms still shows 0:01. A countdown below zero stays
// at 0:00.
TEST(QrConnectTest, ExpiryAndCountdownTexts) {
  const auto &en = l10nFor(false);
  EXPECT_EQ(expiryLabel(std::nullopt, 0, en), "");
  EXPECT_EQ(expiryLabel(30500, 0, en), "Expires in 0:30");
  EXPECT_EQ(expiryLabel(545000, 0, en), "Expires in 9:05");
  EXPECT_EQ(expiryLabel(0, 1, en), "Expired");
  EXPECT_EQ(countdownText(64200), "1:05");
  EXPECT_EQ(countdownText(400), "0:01");
  EXPECT_EQ(countdownText(-10), "0:00");
}

// One state object runs through the cases, so each case sets all five fields and nothing is left
// over from the one before. The last two rows show that a terminal status wins over a picture that
// is still there.
TEST_F(SessionViewStateTest, PhaseFollowsTheSession) {
  auto state = make();
  struct Case {
    const char *name;
    bool hosting, consent, approved, picture;
    const char *status;
    SessionPhase phase;
  } cases[] = {
      {"host invite", true, false, false, false, "Waiting for a request", SessionPhase::Invite},
      {"host consent", true, true, false, false, "Waiting for your answer", SessionPhase::Consent},
      {"host approved", true, false, true, false, "Choose a screen to share",
       SessionPhase::ChooseScreen},
      {"host sharing", true, false, true, true, "Connected", SessionPhase::SharingPanel},
      {"viewer waiting", false, false, false, false, "Waiting for approval",
       SessionPhase::ViewerWaiting},
      {"viewer picture", false, false, true, true, "Connected", SessionPhase::Stage},
      {"viewer picture ended", false, false, true, true, "Ended", SessionPhase::EndSummary},
      {"host ended", true, false, true, true, "Interrupted", SessionPhase::EndSummary},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    session.hostingValue = c.hosting;
    session.consentPendingValue = c.consent;
    session.approvedValue = c.approved;
    session.hasPictureValue = c.picture;
    session.statusValue = c.status;
    session.notify();
    EXPECT_EQ(state->phase(), c.phase);
  }
}

// The title falls back to a general text until a peer name is known. Ending the session hides the
// elapsed time even though connectedAtValue still holds 5.
TEST_F(SessionViewStateTest, HeaderHidesTheEndButtonWhileConsentIsPending) {
  auto state = make();
  EXPECT_EQ(state->title(), "Support session");
  EXPECT_TRUE(state->showEndButton());
  session.consentPendingValue = true;
  session.notify();
  EXPECT_FALSE(state->showEndButton());
  // No notify() from here on: title() and elapsedSince() read the session when they are called.
  session.peerNameValue = "Dana";
  session.connectedAtValue = 5;
  EXPECT_EQ(state->title(), "Dana");
  EXPECT_EQ(state->elapsedSince(), std::optional<std::int64_t>(5));
  session.statusValue = "Ended";
  EXPECT_EQ(state->elapsedSince(), std::nullopt);
}

TEST_F(SessionViewStateTest, TwoQuickEndPressesEndOnceThenCloseCloses) {
  auto state = make();
  // The gate holds the fake's end call open, which leaves time for a second press while the first
  // is still under way.
  session.endGate.emplace();
  async::spawn(state->endOrClose());
  EXPECT_TRUE(state->ending());
  async::spawn(state->endOrClose());
  // Completing the gate lets the first press run to its end within this call, so the checks can
  // follow directly.
  session.endGate->complete();
  EXPECT_EQ(session.endCalls, 1);
  EXPECT_FALSE(state->ending());
  EXPECT_EQ(state->endLabel(), "Close");
  // The session is over by now, so the same button closes the screen through onClose and does not
  // end the session again.
  async::spawn(state->endOrClose());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(session.endCalls, 1);
}

// The first line depends on connectedValue: true means the session still runs and the service
// alone was lost, false means the connection itself dropped. The line about paused control is
// added when control was on. A terminal status hides the notice although the deadline is still
// set.
TEST_F(SessionViewStateTest, ReconnectLinesCountDownInWholeSecondsRoundedUp) {
  auto state = make();
  session.reconnectDeadlineValue = 1;
  session.reconnectLeft = 64200ms;
  session.connectedValue = true;
  EXPECT_TRUE(state->showReconnect());
  EXPECT_EQ(state->reconnectLines(),
            std::vector<std::string>{"Your session is still running. Quvo is reconnecting to "
                                     "the service and will keep trying for 1:05."});
  session.connectedValue = false;
  session.controlValue = true;
  session.reconnectLeft = 400ms;
  EXPECT_EQ(state->reconnectLines(),
            (std::vector<std::string>{
                "The connection dropped. Quvo is reconnecting and will keep trying for 0:01.",
                "Control is paused for now, and comes back with the connection."}));
  session.statusValue = "Ended";
  EXPECT_FALSE(state->showReconnect());
}

// Three seconds without a countdown cause no repaint. With a code that expires there is one
// repaint per second, and approval stops them again, although the expiry time is still set.
TEST_F(SessionViewStateTest, TickerRepaintsOnlyWhileACountdownShows) {
  auto state = make();
  int repaints = 0;
  auto subscription = state->addListener([&] { repaints += 1; });
  timers.advance(3s);
  EXPECT_EQ(repaints, 0);
  // Set without notify(), so the ticker has to find the new countdown by looking for itself.
  session.codeExpiresValue = timers.wallMs() + 60000;
  timers.advance(2s);
  EXPECT_EQ(repaints, 2);
  session.approvedValue = true;
  timers.advance(2s);
  EXPECT_EQ(repaints, 2);
}

// The technical "Bad state: " prefix is cut off. Dismissing clears the error in the session and
// does not remember its text, so the same failure shows again when it happens a second time.
TEST_F(SessionViewStateTest, ErrorBannerGoesAwayWhenDismissed) {
  auto state = make();
  session.errorValue = "Bad state: The host folder is unavailable.";
  EXPECT_EQ(state->errorBanner(), std::optional<std::string>("The host folder is unavailable."));
  state->dismissError();
  EXPECT_EQ(session.errorValue, std::nullopt);
  EXPECT_EQ(state->errorBanner(), std::nullopt);
  session.errorValue = "Bad state: The host folder is unavailable.";
  EXPECT_TRUE(state->errorBanner());
}

// A code mismatch outranks the plain "Ended" result. "Expired" has two meanings: with a start time
// the session ran out, without one the code did. The duration appears just when there was a
// connection; 125000 ms is 2 minutes and 5 seconds and reads as 2 min.
TEST_F(SessionViewStateTest, EndSummaryForEachTerminalStatus) {
  struct Case {
    const char *status;
    bool mismatch, connected;
    QuvoTone tone;
    const char *title;
  } cases[] = {
      {"Ended", true, true, QuvoTone::Danger, "The session was stopped"},
      {"Denied", false, false, QuvoTone::Neutral, "The request was declined"},
      {"Expired", false, true, QuvoTone::Neutral, "This session reached its time limit"},
      {"Expired", false, false, QuvoTone::Neutral, "The code expired"},
      {"Interrupted", false, true, QuvoTone::Neutral, "The connection was lost"},
      {"Ended", false, true, QuvoTone::Success, "Session closed"},
  };
  auto state = make();
  for (const auto &c : cases) {
    // Traced by title because the statuses repeat in the table.
    SCOPED_TRACE(c.title);
    session.statusValue = c.status;
    session.codeMismatchValue = c.mismatch;
    session.connectedAtValue =
        c.connected ? std::optional<std::int64_t>(timers.wallMs() - 125000) : std::nullopt;
    const EndSummary summary = state->endSummary();
    EXPECT_EQ(summary.tone, c.tone);
    EXPECT_EQ(summary.title, c.title);
    EXPECT_EQ(summary.duration.has_value(), c.connected);
    if (c.connected) {
      EXPECT_EQ(*summary.duration, "Duration: 2 min");
    }
  }
  session.connectedAtValue = timers.wallMs() - 30000;
  EXPECT_EQ(*state->endSummary().duration, "Duration: Under a minute");
}

// Follows a viewer through the waiting views. With neither name nor security code the support code
// is shown, a name changes that to a waiting text, and a security code outranks both. Texts
// without a known name fall back to "them" or "the other person".
TEST_F(SessionViewStateTest, ViewerWaitingViews) {
  session.hostingValue = false;
  session.sessionCodeValue = "123456789";
  session.serverAddressValue = "https://h:8443/x?y=1";
  session.codeExpiresValue = timers.wallMs() + 30500;
  auto state = make();
  EXPECT_EQ(state->waitingKind(), WaitingKind::SupportCode);
  EXPECT_EQ(state->supportLinkText(), "https://h:8443/?help=123456789");
  EXPECT_EQ(state->expiry(), "Expires in 0:30");
  // The fake clipboard does not wait, so both copies are finished when spawn() returns, in this
  // order.
  async::spawn(state->copyCode());
  async::spawn(state->copyLink());
  EXPECT_EQ(clipboard.written,
            (std::vector<std::string>{"123456789", "https://h:8443/?help=123456789"}));
  EXPECT_EQ(notices, (std::vector<std::string>{"Code copied.", "Link copied."}));

  session.requesterNameValue = "Sam";
  EXPECT_EQ(state->waitingKind(), WaitingKind::WaitingText);
  EXPECT_EQ(state->waitingText(), "Sam entered the code. Waiting for them to agree.");
  session.approvedValue = true;
  EXPECT_EQ(state->waitingText(), "Waiting for Sam to choose a screen.");
  session.securityCodeValue = "123 456";
  EXPECT_EQ(state->waitingKind(), WaitingKind::ReadCode);
  EXPECT_EQ(state->readCodeTitle(), "Read this code to Sam");
  // The security code still decides the view here, so just the name in its title changes.
  session.requesterNameValue.reset();
  EXPECT_EQ(state->readCodeTitle(), "Read this code to the other person");
  session.securityCodeValue.reset();
  EXPECT_EQ(state->waitingText(), "Waiting for them to choose a screen.");
  session.approvedValue = false;
  EXPECT_EQ(state->waitingText(), "Waiting for the other person to approve.");
}

// Without a session code there is nothing to copy, and copyJoinLink() leaves the clipboard alone.
// The invitation contains the passcode and the full server address, while the link has neither, so
// its notice reminds the person to share the passcode. Copying the invitation adds no notice.
TEST_F(SessionViewStateTest, InvitationAndJoinLinkNeedACode) {
  session.serverAddressValue = "https://h:8443/x?y=1";
  auto state = make();
  EXPECT_FALSE(state->copyEnabled());
  async::spawn(state->copyJoinLink());
  EXPECT_TRUE(clipboard.written.empty());
  session.sessionCodeValue = "123456789";
  session.passcodeValue = "k2j9";
  async::spawn(state->copyInvitation());
  async::spawn(state->copyJoinLink());
  EXPECT_EQ(clipboard.written,
            (std::vector<std::string>{
                "Quvo session: 123456789\nPasscode: k2j9\nServer: https://h:8443/x?y=1",
                "https://h:8443/?join=123456789"}));
  EXPECT_EQ(notices,
            std::vector<std::string>{"Link copied. Share the passcode separately."});
}

// An unverified name must stay on screen for three seconds before it can be approved. approve()
// checks this itself, so calling it early sends nothing, whatever the button looks like.
TEST_F(SessionViewStateTest, UnverifiedRequesterApproveCountsDownToEnabled) {
  auto state = make();
  session.requesterNameValue = "Sam";
  // The answer model is created in reaction to this notification; setting the name alone is not
  // enough.
  session.notify();
  RequestAnswerModel *answer = state->requestAnswer();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(state->requestTitle(), "Sam would like to connect.");
  EXPECT_EQ(answer->approveLabel(state->l10n()), "Approve (3)");
  EXPECT_FALSE(answer->approveEnabled());
  answer->approve();
  EXPECT_TRUE(session.approvals.empty());
  timers.advance(1s);
  EXPECT_EQ(answer->approveLabel(state->l10n()), "Approve (2)");
  timers.advance(1s);
  EXPECT_EQ(answer->approveLabel(state->l10n()), "Approve (1)");
  timers.advance(1s);
  EXPECT_EQ(answer->approveLabel(state->l10n()), "Approve");
  EXPECT_TRUE(answer->approveEnabled());
  answer->approve();
  ASSERT_EQ(session.approvals.size(), 1u);
  EXPECT_TRUE(session.approvals[0].allow);
  // A sent approval removes the model, so the answer pointer must not be used after this point.
  EXPECT_EQ(state->requestAnswer(), nullptr);
}

// A verified account skips the wait. When a different, unverified name takes its place, the count
// begins again at 3, so the readiness of one request does not pass to the next.
TEST_F(SessionViewStateTest, VerifiedRequesterApprovesAtOnceAndAnotherNameRestarts) {
  auto state = make();
  session.requesterNameValue = "Sam";
  session.peerVerifiedValue = true;
  session.notify();
  EXPECT_TRUE(state->requestAnswer()->approveEnabled());
  session.requesterNameValue = "Lee";
  session.peerVerifiedValue = false;
  session.notify();
  // Asked for again after the notify(), as the model may have been replaced.
  EXPECT_EQ(state->requestAnswer()->left(), 3);
}

// Declining goes through the same call as approving, with allow set to false. When the call fails,
// the notice drops the "Exception: " prefix and the request stays, so it can be answered again.
TEST_F(SessionViewStateTest, FailedApprovalShowsANoticeAndKeepsTheRequest) {
  auto state = make();
  session.requesterNameValue = "Sam";
  session.peerVerifiedValue = true;
  session.approveFailure = "Exception: The request expired.";
  session.notify();
  state->requestAnswer()->decline();
  ASSERT_EQ(session.approvals.size(), 1u);
  EXPECT_FALSE(session.approvals[0].allow);
  EXPECT_EQ(notices, std::vector<std::string>{"The request expired."});
  EXPECT_NE(state->requestAnswer(), nullptr);
}

// Empty names for the agent and its owner both become "The other person". The requested mode is
// just displayed; the choice starts at supervised, and full control is sent because the test
// selects it with 30 minutes.
TEST_F(SessionViewStateTest, AgentApprovalCarriesTheChosenMode) {
  auto state = make();
  session.requesterNameValue = "bot";
  session.peerVerifiedValue = true;
  session.participantValue =
      nlohmann::json{{"agent", ""}, {"onBehalfOf", ""}, {"requestedMode", "full"}};
  session.notify();
  EXPECT_EQ(state->requestTitle(),
            "AI agent «The other person» for «The other person» would like to connect.");
  AgentModeChoiceModel *choice = state->agentModeChoice();
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->asksFor(state->l10n()), "It asks for: Full control");
  EXPECT_EQ(choice->mode(), "supervised");
  choice->setMode("full");
  choice->setMinutes(30);
  state->requestAnswer()->approve();
  ASSERT_EQ(session.approvals.size(), 1u);
  EXPECT_EQ(session.approvals[0].agentMode, "full");
  EXPECT_EQ(session.approvals[0].fullMinutes, 30);
  // The body the engine posts for this decision.
  nlohmann::json body{{"approve", true}};
  body["agentMode"] = session.approvals[0].agentMode;
  body["fullMinutes"] = session.approvals[0].fullMinutes;
  // nlohmann sorts object keys, so agentMode comes before approve although it was added later.
  EXPECT_EQ(body.dump(), R"({"agentMode":"full","approve":true,"fullMinutes":30})");
}

// Approving without touching the choice grants supervised mode with the default 15 minutes, even
// though the agent asked for full.
TEST_F(SessionViewStateTest, AgentApprovedUnchangedIsSupervised) {
  auto state = make();
  session.requesterNameValue = "bot";
  session.peerVerifiedValue = true;
  session.participantValue = nlohmann::json{{"agent", "Helper"}, {"requestedMode", "full"}};
  session.notify();
  state->requestAnswer()->approve();
  EXPECT_EQ(session.approvals.at(0).agentMode, "supervised");
  EXPECT_EQ(session.approvals.at(0).fullMinutes, 15);
}

// The count runs for 60 seconds from when the card appears. Answering does not stop it while the
// consent is still pending: after allow() at 30 seconds the same card shows 1 at second 59, and a
// refusal goes out at 60. That refusal ends the session and removes the card.
TEST_F(SessionViewStateTest, ConsentCardDeclinesByItselfAfterSixtySeconds) {
  session.consentPendingValue = true;
  session.statusValue = "Waiting for your answer";
  auto state = make();
  ConsentCardModel *card = state->consentCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->declineLabel(state->l10n()), "Decline (60)");
  timers.advance(30s);
  card->allow();
  EXPECT_EQ(session.consents, std::vector<bool>{true});
  timers.advance(29s);
  ASSERT_EQ(state->consentCard(), card);
  EXPECT_EQ(card->declineLabel(state->l10n()), "Decline (1)");
  timers.advance(1s);
  EXPECT_EQ(session.consents, (std::vector<bool>{true, false}));
  EXPECT_EQ(state->phase(), SessionPhase::EndSummary);
  EXPECT_EQ(state->consentCard(), nullptr);
}

// With exactly one screen there is nothing to choose, so the picker is not called and that
// screen's id is used.
TEST_F(SessionViewStateTest, OneScreenSharesAtOnceWithSound) {
  session.approvedValue = true;
  session.screenList = {ScreenChoice{"s1", "Screen 1", {}, 0, 0}};
  auto state = make();
  state->setIncludeSound(true);
  async::spawn(state->share());
  EXPECT_TRUE(offered.empty());
  ASSERT_EQ(session.shares.size(), 1u);
  EXPECT_EQ(session.shares[0].sourceId, std::optional<std::string>("s1"));
  EXPECT_TRUE(session.shares[0].audio);
}

// Cancelling the picker shares nothing and shows no notice, and the sound choice is kept for the
// next try. An empty list still opens the picker, with zero entries; having a single screen is
// what skips it.
TEST_F(SessionViewStateTest, TwoScreensAskAndIncludeSoundSurvivesACancel) {
  session.approvedValue = true;
  session.screenList = {ScreenChoice{"s1", "Left", {}, 0, 0},
                        ScreenChoice{"s2", "Right", {}, 0, 0}};
  auto state = make();
  state->setIncludeSound(true);
  async::spawn(state->share());
  EXPECT_EQ(offered, std::vector<std::size_t>{2});
  EXPECT_TRUE(session.shares.empty());
  EXPECT_TRUE(notices.empty());
  // The index counts from zero, so 1 means the screen "s2".
  pick = 1;
  async::spawn(state->share());
  ASSERT_EQ(session.shares.size(), 1u);
  EXPECT_EQ(session.shares[0].sourceId, std::optional<std::string>("s2"));
  EXPECT_TRUE(session.shares[0].audio);
  session.screenList.clear();
  pick.reset();
  async::spawn(state->share());
  EXPECT_EQ(offered, (std::vector<std::size_t>{2, 2, 0}));
}

// With portal capture the desktop shows its own chooser, so the app's picker is skipped and no
// source id is sent. A refused confirmation stops before anything is shared.
TEST_F(SessionViewStateTest, PortalConfirmationComesFirst) {
  session.approvedValue = true;
  portal = true;
  auto state = make();
  // rfind from position 0 compares with the beginning of the text alone.
  EXPECT_EQ(state->portalBody().rfind("Your desktop will now show its own window. Choose the "
                                      "screen to share, and if it asks",
                                      0),
            0u);
  async::spawn(state->share());
  EXPECT_EQ(portalAsked, 1);
  EXPECT_TRUE(session.shares.empty());
  portalAnswer = true;
  async::spawn(state->share());
  ASSERT_EQ(session.shares.size(), 1u);
  EXPECT_EQ(session.shares[0].sourceId, std::nullopt);
  EXPECT_TRUE(offered.empty());
}

// Input is released on the change from connected to disconnected, so a second notify() in the same
// state adds nothing. Losing the right to send input clears the input state and raises the
// keyboard epoch by one.
TEST_F(SessionViewStateTest, LostConnectionReleasesInputOnce) {
  session.connectedValue = true;
  auto state = make();
  session.connectedValue = false;
  session.notify();
  session.notify();
  EXPECT_EQ(releases, 1);
  session.connectedValue = true;
  session.canSendInputValue = true;
  session.notify();
  const int epoch = state->keyboardEpoch();
  session.canSendInputValue = false;
  session.notify();
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(state->keyboardEpoch(), epoch + 1);
  // Destroyed inside the test so that the count also covers what happens when the state goes away.
  state.reset();
  EXPECT_EQ(releases, 2);
}

// With no controls open, dismissControls() returns false, which leaves the back action to the
// caller. Resuming asks the session for one retry and one refresh of its capabilities.
TEST_F(SessionViewStateTest, BackIsNotUsedWithNothingOpenAndResumeRetries) {
  auto state = make();
  EXPECT_FALSE(state->dismissControls());
  state->onResume();
  EXPECT_EQ(session.retries, 1);
  EXPECT_EQ(session.capabilityRefreshes, 1);
}

// Goes through the same texts with the Arabic strings. Three minutes take the plural form, which
// ties the summary to the wording rules of minutesLabel().
TEST_F(SessionViewStateTest, ArabicTexts) {
  session.hostingValue = false;
  session.requesterNameValue = "سامي";
  auto state = make(true);
  EXPECT_EQ(state->waitingText(), "أدخل سامي الرمز، وننتظر موافقته الآن.");
  EXPECT_EQ(state->endLabel(), "إنهاء الجلسة");
  session.statusValue = "Ended";
  session.connectedAtValue = timers.wallMs() - 3 * 60000;
  EXPECT_EQ(*state->endSummary().duration, "المدة: 3 دقائق");
}

}  // namespace
}  // namespace quvo::app
