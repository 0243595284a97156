/*
 * Checks what a sharing host sees in its panel, what the viewer sees over the picture, and the
 * connection details with their saved report, against a scripted fake session. A test sets the
 * fake's value fields, asks the model for a fresh card, tool list or banner list, and compares the
 * text and order. Actions are coroutines run to completion on the test thread; what reached the
 * session is read from the fake's call log, and messages for the user arrive through the state's
 * notice listener. An entry in the fake's failures map makes the call of that name fail with the
 * given text. Much state carries over between the steps of one test, so the order of its lines
 * matters.
 */
#include "app/session_screen/host_sharing_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/session_screen/connection_details.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/stage_notices.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenSession;

// A host sharing its screen with Sam, connected and ready, the code not yet compared.
void sharing(FakeScreenSession &s) {
  // The security code is left unset here, so the baseline gives a privacy notice without the
  // compare buttons. Tests that need the comparison add the code themselves.
  s.hostingValue = true;
  s.approvedValue = true;
  s.hasPictureValue = true;
  s.connectedValue = true;
  s.readyValue = true;
  s.statusValue = "Connected";
  s.peerNameValue = "Sam";
}

// Builds one state and one model over a shared fake session. The callbacks given to the model
// capture the fixture and read its members when called, so a test can change an answer after
// construction and the next call sees it.
class HostSharingTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the session gets its baseline first, the state is built over
  // it, the listener needs the state, and the model comes last because it takes the state by
  // reference.
  HostSharingTest() {
    sharing(session);
    SessionViewState::Outside outside;
    outside.timers = &timers;
    outside.canControl = [] { return true; };
    outside.portalCapture = [] { return false; };
    state = std::make_unique<SessionViewState>(session, fields, outside);
    // Refusals and failures shown to the user are collected here, so a test can compare the exact
    // list and also notice a message that came twice.
    noticeSubscription = state->noticeShown().addListener(
        [this](const std::string &text) { notices.push_back(text); });
    HostSharingModel::Outside host;
    host.canControl = [this] { return canControl; };
    host.switchableDisplays = [this] { return switchable; };
    host.cannotControlReason = [this] { return reason; };
    // A fixed shortcut text keeps the expectation independent of the platform and of the
    // localizations passed in.
    host.panicNote = [](const AppLocalizations &) {
      return std::optional<std::string>("Press Ctrl+Alt+Shift+X to stop at once.");
    };
    // Counts the question before answering it, which lets a test tell "asked and refused" from
    // "not asked at all".
    host.confirmDisplaySharing = [this]() -> async::Task<bool> {
      confirmations += 1;
      co_return confirmAnswer;
    };
    host.chooseFolder = [this](std::string title) -> async::Task<std::optional<std::string>> {
      folderTitles.push_back(title);
      // The title is recorded before the wait, so a test can see that the chooser is open while
      // its answer is still held back. The choice is read after the wait, when the coroutine
      // resumes.
      if (folderGate) {
        co_await *folderGate;
      }
      co_return folderChoice;
    };
    // Keeps what the picker was offered and answers at once with the prepared value. An empty
    // value means the user picked nothing.
    host.pickOption = [this](std::string title, std::vector<HostSharingModel::QualityOption> options,
                             std::string current) -> async::Task<std::optional<std::string>> {
      pickerTitle = title;
      pickerOptions = options;
      pickerCurrent = current;
      co_return picked;
    };
    model = std::make_unique<HostSharingModel>(*state, host);
  }

  // Drives a coroutine to its end so that test bodies can stay synchronous. The 2000 ms limit is
  // handed to the driver, so a task that waits on an outside event must be spawned instead of
  // passed here.
  void run(async::Task<void> task) {
    async::runUntilComplete(std::move(task), async::Millis(2000));
  }

  // Declaration order matters, because members are destroyed in reverse. The model goes before the
  // state it refers to, and the state before the session, fields and timers. The notice
  // subscription goes before both the list it writes to and the state it listens to, so keep new
  // members in line with this.
  async::FakeTimers timers;
  FakeScreenSession session;
  SessionViewFields fields;
  std::unique_ptr<SessionViewState> state;
  std::unique_ptr<HostSharingModel> model;
  std::vector<std::string> notices;
  quvo::ui::Subscription noticeSubscription;
  // These values are the answers of the host callbacks; the tests set them directly, before or
  // after a call.
  bool canControl = true;
  bool switchable = true;
  std::optional<std::string> reason;
  int confirmations = 0;
  bool confirmAnswer = false;
  std::vector<std::string> folderTitles;
  std::optional<std::string> folderChoice;
  // Empty means the chooser answers at once. When set, the chooser stays open until the test
  // completes it.
  std::optional<async::Completer<void>> folderGate;
  std::string pickerTitle, pickerCurrent;
  std::vector<HostSharingModel::QualityOption> pickerOptions;
  std::optional<std::string> picked;
};

// A copy of the tool, never a pointer into the list: callers often pass a fresh list that is
// gone by the time they read the result.
std::optional<HostTool> tool(const std::vector<HostTool> &tools, HostToolId id) {
  // An empty result means the tool is not offered at all, which the tests keep apart from a tool
  // that is offered but disabled.
  for (const auto &t : tools) {
    if (t.id == id) {
      return t;
    }
  }
  return std::nullopt;
}

// Each host state: the cards shown, in order, and what the status card and its buttons say.
TEST_F(HostSharingTest, CardsAndButtonsFollowTheHostState) {
  // One row of the table. The enabled flag for control is compared only when a control button is
  // expected, and the one for "It matches" only under Compare; in other rows these flags have no
  // effect.
  struct Case {
    const char *name;
    std::function<void(FakeScreenSession &)> setUp;
    std::vector<HostCard> cards;
    CodeComparison comparison;
    ControlButton control;
    bool controlEnabled;
    bool matchesEnabled;
  };
  // Read each setup as a change to the connected baseline with no code known. The rows differ in
  // one or a few fields, so a failing row points at the rule that broke.
  const Case cases[] = {
      {"code not yet known", [](FakeScreenSession &) {},
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::NoticeOnly,
       ControlButton::Allow, true, false},
      {"code known, not compared",
       [](FakeScreenSession &s) { s.securityCodeValue = "123 456"; },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::Compare,
       ControlButton::Allow, true, true},
      {"code known, channel not open yet",
       [](FakeScreenSession &s) {
         // A closed channel disables "It matches" but leaves both the comparison and "Allow
         // control" in place, so the two buttons follow different conditions.
         s.securityCodeValue = "123 456";
         s.readyValue = false;
       },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::Compare,
       ControlButton::Allow, true, false},
      {"code confirmed",
       [](FakeScreenSession &s) {
         // A known code is not enough to ask for a comparison: once it is confirmed, both the
         // buttons and the privacy notice go.
         s.securityCodeValue = "123 456";
         s.codeConfirmedValue = true;
       },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::None,
       ControlButton::Allow, true, false},
      {"control on",
       [](FakeScreenSession &s) {
         s.codeConfirmedValue = true;
         s.controlValue = true;
       },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::None,
       ControlButton::Stop, true, false},
      {"control request pending",
       [](FakeScreenSession &s) {
         // While a control request is pending, its own card takes over the code and the answer.
         // The status card then shows neither, even though the code is known, so the user is not
         // offered two ways to decide.
         s.securityCodeValue = "123 456";
         s.controlRequestPendingValue = true;
       },
       {HostCard::ControlRequest, HostCard::Status, HostCard::Tools, HostCard::Preview},
       CodeComparison::None, ControlButton::None, false, false},
      {"display request and a call",
       [](FakeScreenSession &s) {
         // A request goes above the status card and a running call goes below it. A display
         // request, unlike a control request, leaves the control button on the status card.
         s.codeConfirmedValue = true;
         s.displayRequestPendingValue = true;
         s.callPhaseValue = CallPhase::Active;
       },
       {HostCard::DisplayRequest, HostCard::Status, HostCard::Call, HostCard::Tools,
        HostCard::Preview},
       CodeComparison::None, ControlButton::Allow, true, false},
      {"peer connection down",
       [](FakeScreenSession &s) {
         // Losing the peer connection disables "Allow control". The earlier row with only the
         // channel closed keeps it enabled, so it is the connected flag that decides.
         s.connectedValue = false;
         s.readyValue = false;
         s.statusValue = "Reconnecting";
       },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::NoticeOnly,
       ControlButton::Allow, false, false},
      {"screen cannot take input",
       [](FakeScreenSession &s) { s.displayControllableValue = false; },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::NoticeOnly,
       ControlButton::Allow, false, false},
      {"no code exchange",
       [](FakeScreenSession &s) { s.codeExchangeValue = false; },
       {HostCard::Status, HostCard::Tools, HostCard::Preview}, CodeComparison::None,
       ControlButton::Allow, true, false},
  };
  // Each row gets its own session, state and model, so nothing set by one row reaches the next.
  // The trace adds the row's name to a failure message.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreenSession fresh;
    sharing(fresh);
    c.setUp(fresh);
    SessionViewState::Outside outside;
    outside.timers = &timers;
    SessionViewState caseState(fresh, fields, outside);
    HostSharingModel::Outside host;
    host.canControl = [] { return true; };
    host.switchableDisplays = [] { return false; };
    host.cannotControlReason = [] { return std::optional<std::string>(); };
    host.panicNote = [](const AppLocalizations &) { return std::optional<std::string>(); };
    HostSharingModel caseModel(caseState, host);
    // The side-by-side layout is used because its list has no chat panel; in the column layout the
    // chat panel would come last in the list.
    EXPECT_EQ(caseModel.cards(HostLayout::SideBySide), c.cards);
    const SharingStatusCard card = caseModel.sharingStatusCard();
    EXPECT_EQ(card.comparison, c.comparison);
    EXPECT_EQ(card.control, c.control);
    if (c.control != ControlButton::None) {
      EXPECT_EQ(card.controlButton.enabled, c.controlEnabled);
      EXPECT_EQ(card.controlButton.label,
                c.control == ControlButton::Stop ? "Stop control" : "Allow control");
    }
    if (c.comparison == CodeComparison::Compare) {
      EXPECT_EQ(card.matches.label, "It matches");
      EXPECT_EQ(card.matches.enabled, c.matchesEnabled);
      EXPECT_EQ(card.different, "It's different");
      EXPECT_EQ(card.code, "123 456");
    }
    // The privacy notice goes with both NoticeOnly and Compare: it is shown whether or not there
    // is already a code to compare.
    if (c.comparison != CodeComparison::None) {
      EXPECT_EQ(card.privateNotice,
                "Screen and audio stay private until you compare the security code.");
    }
  }
}

// The pills have a fixed order, checked by index: control mode, link quality, code result, then
// who the guest is. A matched code does not remove the "Unverified guest" warning, because the two
// pills answer different questions.
TEST_F(HostSharingTest, StatusTitleAndPills) {
  session.linkQualityValue = ConnectionQuality::Poor;
  session.codeConfirmedValue = true;
  session.securityCodeValue = "123 456";
  SharingStatusCard card = model->sharingStatusCard();
  EXPECT_TRUE(card.connected);
  EXPECT_EQ(card.title, "Sam can see your screen");
  ASSERT_EQ(card.pills.size(), 4u);
  EXPECT_EQ(card.pills[0].label, "View only");
  EXPECT_TRUE(card.pills[0].positive);
  EXPECT_EQ(card.pills[1].label, "Poor");
  EXPECT_FALSE(card.pills[1].positive);
  EXPECT_EQ(card.pills[2].label, "Security code matched");
  EXPECT_EQ(card.pills[3].label, "Unverified guest");
  EXPECT_EQ(card.pills[3].tone, QuvoTone::Warning);
  EXPECT_EQ(card.codeLine, std::optional<std::string>("Security code: 123 456"));
  EXPECT_EQ(card.panicNote,
            std::optional<std::string>("Press Ctrl+Alt+Shift+X to stop at once."));

  // Without a name the title starts with the lower-case fallback; other cards use "The".
  session.peerNameValue.reset();
  EXPECT_EQ(model->sharingStatusCard().title, "the other person can see your screen");
  session.controlRequestPendingValue = true;
  EXPECT_EQ(model->controlRequestCard().title,
            "The other person is asking to control your device");
  // Once the connection is down, the title is the session's status text and no longer claims that
  // someone can see the screen.
  session.connectedValue = false;
  session.statusValue = "Reconnecting";
  EXPECT_EQ(model->sharingStatusCard().title, "Reconnecting");
}

// Follows an agent guest from full control to supervised mode. The title names both the agent and
// the person it acts for, and the last pill carries the mode.
TEST_F(HostSharingTest, AgentPillsAndFullControlMinutes) {
  session.participantValue =
      nlohmann::json{{"kind", "agent"}, {"agent", "Fixer"}, {"onBehalfOf", "Dana"}};
  session.agentFullControlValue = true;
  // 899 seconds is 14 minutes and 59 seconds, which is shown rounded up as 15.
  session.agentFullLeft = 899s;
  SharingStatusCard card = model->sharingStatusCard();
  EXPECT_EQ(card.title, "AI agent «Fixer» for «Dana» can see your screen");
  EXPECT_EQ(card.pills.back().label, "Full control: 15 min left");
  EXPECT_EQ(card.pills.back().tone, QuvoTone::Warning);
  ASSERT_TRUE(card.switchToSupervised);
  ASSERT_TRUE(card.secretEntry);
  EXPECT_EQ(card.secretEntry->label, "Secret entry");

  // The time is cut to whole seconds first and then rounded up to minutes. So 60999 ms becomes 60
  // s and gives 1, 61 s gives 2, and 999 ms becomes 0 s and gives 0. Doing it in the other order
  // would turn 60999 ms into 2. Negative time gives 0.
  struct Case {
    std::chrono::milliseconds left;
    long long minutes;
  } cases[] = {{60s, 1}, {61s, 2}, {60999ms, 1}, {999ms, 0}, {0ms, 0}, {899s, 15}, {-5s, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.left.count());
    EXPECT_EQ(HostSharingModel::fullControlMinutes(c.left), c.minutes);
  }

  // Without full control there is nothing to step down from, so the switch to supervised goes. An
  // unconfirmed mode adds a notice while the pill already reads "Supervised", and an open secret
  // entry changes the button into the one that ends it.
  session.agentFullControlValue = false;
  session.agentModeUnconfirmedValue = true;
  session.secretEntryValue = true;
  card = model->sharingStatusCard();
  EXPECT_EQ(card.pills.back().label, "Supervised");
  EXPECT_FALSE(card.switchToSupervised);
  EXPECT_TRUE(card.agentNotice);
  EXPECT_EQ(card.secretEntry->label, "Secret entry on — tap to finish");
}

TEST_F(HostSharingTest, ArabicFullControlUsesPluralWords) {
  // The flag is set on the fixture's fields before the second state is built from them. A separate
  // model is then made over that state, while the session stays the shared one.
  fields.arabic = true;
  SessionViewState::Outside outside;
  outside.timers = &timers;
  SessionViewState arabicState(session, fields, outside);
  HostSharingModel::Outside host;
  host.canControl = [] { return true; };
  host.switchableDisplays = [] { return false; };
  host.panicNote = [](const AppLocalizations &) { return std::optional<std::string>(); };
  HostSharingModel arabic(arabicState, host);
  session.participantValue = nlohmann::json{{"agent", "Fixer"}, {"onBehalfOf", "Dana"}};
  session.agentFullControlValue = true;
  session.agentFullLeft = 61s;
  // 61 s rounds up to two minutes and 60 s is exactly one. Arabic has its own word forms for one
  // and two minutes, so both labels are expected in words, without a digit.
  EXPECT_EQ(arabic.sharingStatusCard().pills.back().label, "تحكم كامل: بقي دقيقتان");
  session.agentFullLeft = 60s;
  EXPECT_EQ(arabic.sharingStatusCard().pills.back().label, "تحكم كامل: بقي دقيقة واحدة");
}

// Walks one pending request through its stages: no code yet, code known, refused by the session,
// already confirmed, and no code exchange. The button's label and enabled state change with each
// fact, not with the request itself.
TEST_F(HostSharingTest, ControlRequestWaitsForTheCode) {
  session.controlRequestPendingValue = true;
  ControlRequestCard card = model->controlRequestCard();
  EXPECT_EQ(card.title, "Sam is asking to control your device");
  EXPECT_EQ(card.preparing, std::optional<std::string>("Preparing the security check…"));
  ASSERT_TRUE(card.allow);
  EXPECT_EQ(card.allow->label, "Same code, allow");
  EXPECT_FALSE(card.allow->enabled);
  EXPECT_FALSE(card.mismatch);
  // A press while the code is unknown does nothing.
  run(model->answerControlRequest(true));
  EXPECT_TRUE(session.calls.empty());

  session.securityCodeValue = "123 456";
  card = model->controlRequestCard();
  EXPECT_FALSE(card.preparing);
  EXPECT_EQ(card.code, std::optional<std::string>("123 456"));
  EXPECT_EQ(card.askLine, "Ask Sam to read the code on their screen. It must be the same.");
  EXPECT_TRUE(card.allow->enabled);
  EXPECT_EQ(card.mismatch, std::optional<std::string>("The codes are different"));
  run(model->answerControlRequest(true));
  EXPECT_EQ(session.calls, std::vector<std::string>{"answerControlRequest(true)"});

  // The engine's refusal becomes a notice and the card stays.
  session.failures["answerControlRequest"] = "The security check has not finished yet.";
  run(model->answerControlRequest(true));
  EXPECT_EQ(notices, std::vector<std::string>{"The security check has not finished yet."});
  EXPECT_EQ(model->cards(HostLayout::Column).front(), HostCard::ControlRequest);

  // Confirmed, or no code exchange at all: the button reads "Allow control" at once.
  session.codeConfirmedValue = true;
  EXPECT_EQ(model->controlRequestCard().allow->label, "Allow control");
  EXPECT_FALSE(model->controlRequestCard().code);
  // Here the code is neither known nor confirmed, yet the button is enabled. With no code exchange
  // there is nothing to wait for, so a missing code must not block the answer.
  session.codeConfirmedValue = false;
  session.codeExchangeValue = false;
  session.securityCodeValue.reset();
  EXPECT_EQ(model->controlRequestCard().allow->label, "Allow control");
  EXPECT_TRUE(model->controlRequestCard().allow->enabled);
}

// The request can be acknowledged but not granted: the title moves to the past tense, there is no
// allow button, and "OK" still sends a refusal so that the session gets an answer.
TEST_F(HostSharingTest, AHostThatCannotBeControlledAnswersOnlyOk) {
  canControl = false;
  session.controlRequestPendingValue = true;
  const ControlRequestCard card = model->controlRequestCard();
  EXPECT_FALSE(card.canControl);
  EXPECT_EQ(card.title, "Sam asked to control this device");
  EXPECT_EQ(card.decline.label, "OK");
  EXPECT_FALSE(card.allow);
  run(model->answerControlRequest(false));
  EXPECT_EQ(session.calls, std::vector<std::string>{"answerControlRequest(false)"});

  SharingStatusCard status = model->sharingStatusCard();
  EXPECT_EQ(status.control, ControlButton::Reason);
  EXPECT_EQ(status.reason,
            "This device can share its screen but cannot be controlled. To allow control, "
            "install the Quvo app on a computer or Android phone.");
  // A reason supplied by the host replaces the general text; an empty one falls back to it.
  reason = "Remote input needs the desktop portal.";
  EXPECT_EQ(model->sharingStatusCard().reason, "Remote input needs the desktop portal.");
}

// One button has two actions, chosen by the session's control flag: off offers control with no
// question first, on takes it back. The test flips the flag by hand between presses.
TEST_F(HostSharingTest, ControlButtonOffersAtOnceAndStopsThroughTheRunner) {
  run(model->pressControl());
  EXPECT_EQ(session.calls, std::vector<std::string>{"offerControl()"});
  session.controlValue = true;
  session.failures["setControl"] = "Control could not be changed.";
  run(model->pressControl());
  EXPECT_EQ(session.calls.back(), "setControl(false)");
  EXPECT_EQ(notices, std::vector<std::string>{"Control could not be changed."});
  // A disabled Allow does nothing.
  session.controlValue = false;
  // The same condition that greys out the button also stops the action, so a late press sends
  // nothing.
  session.displayControllableValue = false;
  session.calls.clear();
  run(model->pressControl());
  EXPECT_TRUE(session.calls.empty());
}

TEST_F(HostSharingTest, CodeComparisonActions) {
  session.securityCodeValue = "123 456";
  run(model->confirmCode());
  run(model->reportCodeMismatch());
  EXPECT_EQ(session.calls,
            (std::vector<std::string>{"confirmSharePeer()", "reportCodeMismatch()"}));
  // With the channel closed the confirmation is dropped, so the log still holds the two earlier
  // calls.
  session.readyValue = false;
  run(model->confirmCode());
  EXPECT_EQ(session.calls.size(), 2u);
}

// The limit belongs to the wide layout: 899 is still a column and 900 is not. Only the column list
// includes the chat panel.
TEST_F(HostSharingTest, LayoutTurnsSideBySideAt900) {
  EXPECT_EQ(HostSharingModel::layoutFor(899), HostLayout::Column);
  EXPECT_EQ(HostSharingModel::layoutFor(900), HostLayout::SideBySide);
  EXPECT_EQ(model->cards(HostLayout::Column).back(), HostCard::ChatPanel);
  EXPECT_EQ(model->cards(HostLayout::SideBySide).back(), HostCard::Preview);
}

// Separates the two ways a tool can be unavailable: left out of the list, or present but disabled.
// The session changes build up through the test, so later checks depend on earlier settings.
TEST_F(HostSharingTest, ToolsAndTheirStates) {
  // One mark is enough to bring in "Clear marks", which has no place in the list without any.
  session.marksValue = {{0.1, 0.2}};
  std::vector<HostTool> tools = model->hostTools();
  std::vector<HostToolId> ids;
  for (const auto &t : tools) {
    ids.push_back(t.id);
  }
  EXPECT_EQ(ids, (std::vector<HostToolId>{HostToolId::ChangeScreen, HostToolId::SwitchScreens,
                                          HostToolId::Clipboard, HostToolId::ShareFolder,
                                          HostToolId::Quality, HostToolId::ClearMarks,
                                          HostToolId::Report}));
  EXPECT_EQ(tool(tools, HostToolId::Quality)->label, "Automatic · High detail");

  session.canCallValue = true;
  EXPECT_TRUE(tool(model->hostTools(), HostToolId::StartCall));
  // A call already running removes the start button instead of disabling it.
  session.callPhaseValue = CallPhase::Active;
  EXPECT_FALSE(tool(model->hostTools(), HostToolId::StartCall));
  // A build without calls offers the button disabled rather than pretending.
  session.missingFeatures = {SessionFeature::Call, SessionFeature::Clipboard};
  const std::optional<HostTool> call = tool(model->hostTools(), HostToolId::StartCall);
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->enabled);
  EXPECT_FALSE(tool(model->hostTools(), HostToolId::Clipboard)->enabled);
  run(model->runTool(HostToolId::StartCall));
  EXPECT_TRUE(session.calls.empty());

  // Tools that need the open channel are disabled without it. Changing the shared screen is a
  // local step and stays available.
  session.readyValue = false;
  EXPECT_FALSE(tool(model->hostTools(), HostToolId::SwitchScreens)->enabled);
  EXPECT_FALSE(tool(model->hostTools(), HostToolId::ShareFolder)->enabled);
  EXPECT_TRUE(tool(model->hostTools(), HostToolId::ChangeScreen)->enabled);
  // With no other display to switch to, the switching tool is left out, not shown disabled.
  switchable = false;
  EXPECT_FALSE(tool(model->hostTools(), HostToolId::SwitchScreens));

  // Clearing works with the channel closed, and the tool is expected to go once there are no marks
  // left.
  run(model->runTool(HostToolId::ClearMarks));
  EXPECT_EQ(session.calls, std::vector<std::string>{"clearMarks()"});
  EXPECT_FALSE(tool(model->hostTools(), HostToolId::ClearMarks));
}

// Turning switching on shows the viewer more than was agreed, so it asks first; turning it off
// sends the call at once. The counter stays at 2 across the switch-off, which shows that no third
// question was put.
TEST_F(HostSharingTest, SwitchingChipAsksOnlyWhenTurningOn) {
  run(model->runTool(HostToolId::SwitchScreens));
  EXPECT_EQ(confirmations, 1);
  EXPECT_TRUE(session.calls.empty());  // cancelled: switching stays off
  confirmAnswer = true;
  run(model->runTool(HostToolId::SwitchScreens));
  EXPECT_EQ(session.calls, std::vector<std::string>{"allowDisplaySwitching(true)"});
  // The flag is set by hand to stand for an accepted change; the next press then takes the other
  // path.
  session.displaySwitchAllowedValue = true;
  EXPECT_TRUE(tool(model->hostTools(), HostToolId::SwitchScreens)->selected);
  run(model->runTool(HostToolId::SwitchScreens));
  EXPECT_EQ(confirmations, 2);
  EXPECT_EQ(session.calls.back(), "allowDisplaySwitching(false)");

  session.failures["allowDisplaySwitching"] =
      "Connect another supported display before allowing switching.";
  session.displaySwitchAllowedValue = false;
  run(model->runTool(HostToolId::SwitchScreens));
  EXPECT_EQ(notices, std::vector<std::string>{
                         "Connect another supported display before allowing switching."});
}

TEST_F(HostSharingTest, DisplayRequestCard) {
  session.displayRequestPendingValue = true;
  const DisplayRequestCard card = model->displayRequestCard();
  EXPECT_EQ(card.title, "Sam is asking to see your other screens");
  EXPECT_EQ(card.decline.label, "Not now");
  EXPECT_EQ(card.allow.label, "Allow");
  // Both answers are passed on with their own value, so declining is a message to the session and
  // not just a closed card.
  run(model->answerDisplayRequest(true));
  run(model->answerDisplayRequest(false));
  EXPECT_EQ(session.calls, (std::vector<std::string>{"answerDisplayRequest(true)",
                                                     "answerDisplayRequest(false)"}));
}

// The same action either opens the chooser or stops sharing, depending on whether a folder is
// shared now. The last part removes the model while the chooser is still open.
TEST_F(HostSharingTest, FolderChoiceIsPublishedOnlyWhileThePanelExists) {
  folderChoice = "/home/sam/Shared";
  run(model->shareFolder());
  EXPECT_EQ(folderTitles, std::vector<std::string>{"Choose a folder to share with this helper"});
  EXPECT_EQ(session.calls, std::vector<std::string>{"publishFolder(/home/sam/Shared)"});
  session.sharedFolderValue = "/home/sam/Shared";
  EXPECT_EQ(tool(model->hostTools(), HostToolId::ShareFolder)->label, "Stop folder sharing");
  run(model->shareFolder());
  EXPECT_EQ(session.calls.back(), "publishFolder(none)");

  // The engine's refusal is shown; a cancelled chooser does nothing.
  session.sharedFolderValue.reset();
  session.failures["publishFolder"] = "Choose a specific local folder without links.";
  run(model->shareFolder());
  EXPECT_EQ(notices, std::vector<std::string>{"Choose a specific local folder without links."});
  folderChoice.reset();
  session.calls.clear();
  run(model->shareFolder());
  EXPECT_TRUE(session.calls.empty());

  // A folder picked after the panel went away is not published.
  folderChoice = "/home/sam/Late";
  folderGate.emplace();
  // The task cannot finish before the gate opens, so it is spawned and left waiting instead of
  // being run to its end.
  async::spawn(model->shareFolder());
  // The fourth title belongs to this chooser. The first share, the refused one and the cancelled
  // one each opened it once; stopping the share did not, since there is nothing to choose.
  async::runUntil([&] { return folderTitles.size() == 4; }, async::Millis(1000));
  model.reset();
  folderGate->complete();
  // The condition is never true, so this simply lets the loop turn for 20 ms. The resumed task
  // needs that time to reach the point where it could publish, otherwise the empty log would prove
  // nothing.
  async::runUntil([] { return false; }, async::Millis(20));
  EXPECT_TRUE(session.calls.empty());
}

// An option has a value sent to the session and a label shown to the user. They can differ: the
// current value is "Auto" while its label reads "Automatic".
TEST_F(HostSharingTest, QualityPickerOffersThePresetsInOrder) {
  picked = "Data saver";
  run(model->runTool(HostToolId::Quality));
  EXPECT_EQ(pickerTitle, "Video quality");
  EXPECT_EQ(pickerCurrent, "Auto");
  ASSERT_EQ(pickerOptions.size(), 4u);
  EXPECT_EQ(pickerOptions[0].label, "Automatic");
  EXPECT_EQ(pickerOptions[1].value, "High detail");
  EXPECT_EQ(pickerOptions[2].label, "Balanced");
  EXPECT_EQ(pickerOptions[3].value, "Data saver");
  EXPECT_EQ(session.calls, std::vector<std::string>{"setQuality(Data saver)"});
  session.requestedQualityValue = "Balanced";
  EXPECT_EQ(model->currentQualityLabel(), "Balanced");
  // An unknown preset gives "Balanced" here instead of showing the raw value to the user.
  EXPECT_EQ(model->qualityLabel("something"), "Balanced");
}

// Goes from an outgoing call to an active one and then to a ringing one with other banners beside
// it. The call log is not cleared, so the indexes below count from the first mute.
TEST_F(HostSharingTest, CallCardAndBanners) {
  session.callPhaseValue = CallPhase::Calling;
  EXPECT_EQ(model->hostCallCard().text, "Calling Sam…");
  EXPECT_FALSE(model->hostCallCard().showMute);
  session.callPhaseValue = CallPhase::Active;
  session.peerMutedValue = true;
  EXPECT_EQ(model->hostCallCard().text, "On a call. Sam is muted.");
  EXPECT_EQ(model->hostCallCard().muteTooltip, "Mute my microphone");
  // Muting is a plain call, not a coroutine, and sends the opposite of the current state.
  model->toggleMicrophone();
  EXPECT_EQ(session.calls, std::vector<std::string>{"setMicMuted(true)"});

  session.callPhaseValue = CallPhase::Ringing;
  session.callNoticeValue = CallNotice::Declined;
  session.recordingRequestedValue = true;
  session.peerNameValue.reset();
  std::vector<PanelBanner> banners = model->banners();
  ASSERT_EQ(banners.size(), 3u);
  EXPECT_EQ(banners[0].text,
            "The other person wants to start a voice call. Your microphone stays off unless you "
            "answer.");
  EXPECT_EQ(banners[0].buttons[0].label, "Not now");
  EXPECT_EQ(banners[1].text, "The other person did not take the call.");
  EXPECT_EQ(banners[2].buttons[1].label, "Allow recording");
  // A press names the banner kind and the button's position: for a call or a recording request, 0
  // declines and 1 accepts. Changing the button order would therefore reverse the answers.
  run(model->pressBanner(BannerKind::IncomingCall, 1));
  run(model->pressBanner(BannerKind::CallNotice, 0));
  run(model->pressBanner(BannerKind::RecordingRequest, 0));
  EXPECT_EQ(session.calls.back(), "answerRecording(false)");
  // Entry 0 is the earlier mute, so accepting the call is entry 1.
  EXPECT_EQ(session.calls[1], "answerCall(true)");
  EXPECT_EQ(model->banners().size(), 2u);  // the call notice went
  session.statusValue = "Ended";
  EXPECT_EQ(model->banners().size(), 1u);  // only the recording request stays
}

// A build without voice calls has no answer to a recording request: the request shows on
// both surfaces without buttons, and a press reaches nothing.
TEST_F(HostSharingTest, RecordingRequestOffersNoAnswerWithoutCalls) {
  session.recordingRequestedValue = true;
  session.missingFeatures = {SessionFeature::Call};
  const std::vector<PanelBanner> banners = model->banners();
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0].kind, BannerKind::RecordingRequest);
  EXPECT_TRUE(banners[0].buttons.empty());
  run(model->pressBanner(BannerKind::RecordingRequest, 1));

  // The same session is now looked at from the viewer's side, where the request appears among the
  // notices over the picture.
  session.hostingValue = false;
  StageNotices column(*state);
  // This local list hides the fixture's member of the same name, which holds message texts.
  const auto notices = column.notices(false);
  const auto request = std::find_if(notices.begin(), notices.end(), [](const StageNotice &n) {
    return n.kind == StageNoticeKind::RecordingRequest;
  });
  ASSERT_NE(request, notices.end());
  EXPECT_TRUE(request->buttons.empty());
  run(column.press(StageNoticeKind::RecordingRequest, 1));
  EXPECT_TRUE(session.calls.empty());
}

// ---- the notices over the viewer's picture ----

TEST_F(HostSharingTest, StageNoticesComeInTheirOrder) {
  session.hostingValue = false;
  session.callPhaseValue = CallPhase::Active;
  session.micMutedValue = true;
  session.callNoticeValue = CallNotice::NoAnswer;
  session.securityCodeValue = "123 456";
  session.controlRequestedValue = true;
  session.displayRequestDeclinedValue = true;
  session.controlDeclinedValue = true;
  session.errorValue = "The host could not open the shared item.";
  session.reconnectDeadlineValue = 1;
  // 64200 ms is rounded up to 65 s and shown as 1:05. Rounding up keeps the countdown from
  // reaching zero while time is still left.
  session.reconnectLeft = 64200ms;
  session.displayNoticeValue = "The host could not change displays.";
  session.recordingRequestedValue = true;
  session.peerRecordingValue = true;
  StageNotices column(*state);
  std::vector<StageNoticeKind> kinds;
  // The argument says whether drawing is on; it adds the drawing notice at the end of the list.
  for (const auto &n : column.notices(true)) {
    kinds.push_back(n.kind);
  }
  EXPECT_EQ(kinds, (std::vector<StageNoticeKind>{
                       StageNoticeKind::CallPill, StageNoticeKind::CallResult,
                       StageNoticeKind::SecurityCode, StageNoticeKind::DisplayRefused,
                       StageNoticeKind::ControlRefused, StageNoticeKind::Failure,
                       StageNoticeKind::Reconnecting, StageNoticeKind::DisplayNotice,
                       StageNoticeKind::RecordingRequest, StageNoticeKind::Recording,
                       StageNoticeKind::Drawing}));
  const auto all = column.notices(true);
  EXPECT_EQ(all[0].text, "You are muted");
  EXPECT_EQ(all[2].text, "Read this code to Sam");
  EXPECT_EQ(all[2].code, std::optional<std::string>("123 456"));
  EXPECT_EQ(all[6].lines.front(),
            "Your session is still running. Quvo is reconnecting to the service and will keep "
            "trying for 1:05.");
  EXPECT_EQ(all[10].text, "Drawing is on. Your marks are visible to both of you.");

  // A ringing call shows the incoming notice and no pill.
  session.callPhaseValue = CallPhase::Ringing;
  EXPECT_EQ(column.notices(false).front().kind, StageNoticeKind::IncomingCall);
  EXPECT_NE(column.notices(false)[1].kind, StageNoticeKind::CallPill);
}

// Closing hides a notice while the session keeps its value. A notification without a change must
// not bring it back, but a new error text does. The refused control request stays closed, since
// its flag has not changed.
TEST_F(HostSharingTest, ClosedNoticesStayClosedUntilTheSessionSetsThemAgain) {
  session.hostingValue = false;
  session.errorValue = "The host could not open the shared item.";
  session.controlDeclinedValue = true;
  StageNotices column(*state);
  ASSERT_EQ(column.notices(false).size(), 2u);
  column.close(StageNoticeKind::Failure);
  column.close(StageNoticeKind::ControlRefused);
  EXPECT_TRUE(column.notices(false).empty());
  session.notify();
  EXPECT_TRUE(column.notices(false).empty());
  session.errorValue = "The host folder is unavailable.";
  session.notify();
  ASSERT_EQ(column.notices(false).size(), 1u);
  EXPECT_EQ(column.notices(false)[0].kind, StageNoticeKind::Failure);
}

TEST_F(HostSharingTest, CodeNoticeLeavesWithTheFirstFrameUnlessControlIsAsked) {
  session.hostingValue = false;
  session.securityCodeValue = "123 456";
  StageNotices column(*state);
  ASSERT_EQ(column.notices(false).size(), 1u);
  // The baseline already says there is a picture, yet the code notice was shown; it leaves only
  // when the picture has a width. That width is what marks the first frame here.
  session.pictureWidthValue = 1920;
  EXPECT_TRUE(column.notices(false).empty());
  // A pending request for control needs the code again, so the notice returns although the picture
  // is running.
  session.controlRequestedValue = true;
  EXPECT_EQ(column.notices(false).size(), 1u);
  // Connection down without a deadline: the plain state, no "Try now".
  session.controlRequestedValue = false;
  session.connectedValue = false;
  session.statusValue = "Connecting";
  const auto notices = column.notices(false);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Connecting");
  EXPECT_TRUE(notices[0].buttons.empty());
}

// ---- connection details ----

nlohmann::json diagnostics() {
  // This JSON type keeps object keys sorted by name, not in the order written here. The saved
  // report's key order must therefore come from the code that writes it.
  nlohmann::json map = nlohmann::json::object();
  map["candidateTypes"] = {"host", "relay"};
  map["videoWidth"] = 1920;
  map["videoHeight"] = 1080;
  map["connected"] = true;
  map["framesPerSecond"] = 29.7;
  map["packetLoss"] = 0.0234;
  map["availableBitrate"] = 2500000;
  map["limitation"] = nullptr;
  map["quality"] = "Auto";
  map["effectiveQuality"] = "Balanced";
  return map;
}

// The lines mix three sources: the measured map, the round trip passed in, and the live session.
// The map says the effective quality is "Balanced", but the quality line shows what the session
// reports.
TEST_F(HostSharingTest, ConnectionDetailsLines) {
  session.linkSampleValue = LinkFigures{29.7, 0.0234, 2500000, std::nullopt};
  session.linkQualityValue = ConnectionQuality::Fair;
  session.securityCodeValue = "123 456";
  ConnectionDetails details(*state, diagnostics(), 41.6);
  std::vector<std::string> lines;
  for (const auto &line : details.lines()) {
    lines.push_back(line.text());
  }
  // Figures are rounded for reading: 41.6 becomes 42 ms, 29.7 becomes 30 frames, and 0.0234
  // becomes 2.3%. One relay candidate is enough for the route to read as a relay.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Screen resolution  1920 × 1080", "Network round trip  42 ms",
                       "Connection  Fair", "Video quality  Automatic · High detail",
                       "Frames per second  30", "Packets lost  2.3%", "Relay connection",
                       "Security code  123 456"}));
  // In right-to-left text the two digit groups of the code could swap places, so this line carries
  // its own direction.
  EXPECT_TRUE(details.lines().back().leftToRight);

  // Without a sample neither the frame rate nor the loss line; no candidates, no route.
  session.linkSampleValue.reset();
  session.securityCodeValue.reset();
  // With an empty map the size falls back to zeros and the round trip to a dash, while link
  // quality still comes from the session.
  ConnectionDetails bare(*state, nlohmann::json::object(), std::nullopt);
  lines.clear();
  for (const auto &line : bare.lines()) {
    lines.push_back(line.text());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Screen resolution  0 × 0", "Network round trip  —", "Connection  Fair",
                       "Video quality  Automatic · High detail", "Route unavailable"}));
  ConnectionDetails direct(*state, nlohmann::json{{"candidateTypes", {"host", "srflx"}}}, 3.0);
  EXPECT_EQ(direct.routeText(), "Direct connection");
}

// Plays the save dialog and keeps the name and content of what it was given. The returned function
// captures the object, so the saver must outlive any save still running.
class FakeSaver {
 public:
  std::vector<std::pair<std::string, std::string>> saved;
  bool answer = true;
  std::optional<std::string> failure;
  SaveLocalFile fn() {
    return [this](std::string name, std::vector<std::uint8_t> bytes) -> async::Task<bool> {
      // A set failure throws before anything is recorded. A false answer, in contrast, is still
      // recorded, so the list alone does not show that a save was accepted.
      if (failure) {
        throw std::runtime_error(*failure);
      }
      saved.emplace_back(name, std::string(bytes.begin(), bytes.end()));
      co_return answer;
    };
  }
};

TEST_F(HostSharingTest, SavedReportKeepsItsKeysInOrder) {
  ConnectionDetails details(*state, diagnostics(), 41.6);
  FakeSaver saver;
  run(details.saveReport(saver.fn()));
  // The details object was built before this change. The second save shows which parts are fixed
  // at construction and which are read when saving.
  session.requestedQualityValue = "Data saver";
  run(details.saveReport(saver.fn()));
  ASSERT_EQ(saver.saved.size(), 2u);
  EXPECT_EQ(saver.saved[0].first, "quvo-connection.json");
  EXPECT_EQ(saver.saved[0].second,
            R"({"candidateTypes":["host","relay"],"videoWidth":1920,"videoHeight":1080,)"
            R"("connected":true,"framesPerSecond":29.7,"packetLoss":0.0234,)"
            R"("availableBitrate":2500000,"limitation":null,"quality":"Auto",)"
            R"("effectiveQuality":"Balanced","roundTripMs":42,"platform":"linux",)"
            R"("build":"0.2.4+18"})");
  // Saved again: the same measurements, only the quality follows the request.
  EXPECT_EQ(saver.saved[1].second.find(R"("quality":"Data saver")") != std::string::npos, true);
  std::string first = saver.saved[0].second;
  // The number 16 is the length of the text being replaced: nine characters for the quoted key,
  // one colon and six for the quoted value. The opening quote in the search keeps it from matching
  // inside "effectiveQuality". Comparing the whole text afterwards proves that nothing else
  // changed.
  first.replace(first.find(R"("quality":"Auto")"), 16, R"("quality":"Data saver")");
  EXPECT_EQ(saver.saved[1].second, first);

  saver.failure = "The file could not be written.";
  run(details.saveReport(saver.fn()));
  EXPECT_EQ(notices, std::vector<std::string>{"The file could not be written."});
  EXPECT_TRUE(notices.size() == 1);
  saver.failure.reset();
  saver.answer = false;  // cancelled: nothing shown
  run(details.saveReport(saver.fn()));
  EXPECT_EQ(notices.size(), 1u);
}

TEST_F(HostSharingTest, DiagnosticsOpenOnlyWhileTheScreenExists) {
  session.diagnosticsValue = diagnostics();
  session.roundTripValue = 12.4;
  int releases = 0;
  std::shared_ptr<ConnectionDetails> opened;
  // Stands for the screen that asked for the details. It is held through both calls, so the screen
  // counts as present throughout.
  auto mounted = std::make_shared<int>(0);
  run(showDiagnostics(*state, mounted, [&] { releases += 1; },
                      [&](std::shared_ptr<ConnectionDetails> d) { opened = std::move(d); }));
  // The release callback must run exactly once for a successful read; a second run would release
  // something already given back.
  EXPECT_EQ(releases, 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->lines()[1].text(), "Network round trip  12 ms");

  session.failures["mediaDiagnostics"] = "The connection details could not be read.";
  // Cleared first, otherwise the details from the successful call would still be there and hide a
  // wrong opening.
  opened.reset();
  // The release callback is left empty here, so the failing path must cope without one. The
  // failure becomes a notice and nothing is opened.
  run(showDiagnostics(*state, mounted, {},
                      [&](std::shared_ptr<ConnectionDetails> d) { opened = std::move(d); }));
  EXPECT_FALSE(opened);
  EXPECT_EQ(notices, std::vector<std::string>{"The connection details could not be read."});
}

}  // namespace
}  // namespace quvo::app
