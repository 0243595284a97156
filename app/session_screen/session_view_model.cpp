/*
 * Turns the session's raw status into what the page shows and carries the page's commands back to
 * the session. Every session notification runs watchConnection, then syncParts, then the
 * listeners, so a redraw reads state that is already settled; a one-second ticker adds redraws
 * while a countdown runs. Texts and the phase are computed from the session on request, while the
 * open or closed flags, the epochs and the last seen connection values are kept here. User actions
 * are coroutines wrapped by act, which turns a failure into a notice. Since the page can be
 * destroyed while one waits, they check a weak pointer to alive_ before touching members again.
 */
#include "app/session_screen/session_view_model.hpp"

#include <exception>

#include <glib.h>

#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/native_host.hpp"
#include "app/core/ui/format_code.hpp"
#include "app/session_screen/qr_connect_model.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_elapsed.hpp"
#include "platform/ui/text_clipboard.hpp"
#include "platform/async/call_keeping.hpp"

namespace quvo::app {
namespace {

constexpr std::chrono::milliseconds kTickPeriod{1000};

std::string valueOr(const std::optional<std::string> &text) { return text.value_or(""); }

// An absent key and a value of another type, such as a number or null, both give the empty string,
// so an oddly shaped participant raises no type error here.
std::string jsonText(const nlohmann::json &map, const char *key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Members are initialised in declaration order, so outside_ must be declared ahead of timers_,
// which reads the member because the parameter has already been moved from.
SessionViewState::SessionViewState(ScreenSession &session, SessionViewFields fields,
                                   Outside outside)
    : session_(session),
      fields_(std::move(fields)),
      outside_(std::move(outside)),
      timers_(outside_.timers ? *outside_.timers : quvo::async::systemTimers()) {
  // Filled in here so that portalBody and shareSteps can call both hooks without testing them
  // first.
  if (!outside_.portalCapture) {
    outside_.portalCapture = [] { return NativeHost::portalCapture(); };
  }
  if (!outside_.canControl) {
    outside_.canControl = [] { return NativeHost::canControl(); };
  }
  stage_ = std::make_unique<ViewerStageModel>(*this, session_, timers_);
  // outside_.tools is moved away here and must not be read from outside_ afterwards.
  tools_ = std::make_unique<ViewerTools>(*this, session_, timers_, std::move(outside_.tools));
  // These defaults look up stage_ when they are called, so they need it to be alive at that
  // moment; this matters again in the destructor.
  if (!outside_.releaseInput) {
    outside_.releaseInput = [this] { stage_->releaseInput(); };
  }
  if (!outside_.clearInputState) {
    outside_.clearInputState = [this] { stage_->_clearInputState(); };
  }
  if (!session_.hosting()) {
    // The toolbar starts shown and hides 4 s later unless the pointer rests on it.
    tools_->_scheduleToolbarHide();
  }
  ticker_ = timers_.every(kTickPeriod, [this] { onTick(); });
  // The starting values for watchConnection, taken before the subscription. Without them the first
  // notification would compare against defaults and could look like a display switch or an input
  // reset.
  wasConnected_ = session_.connected();
  couldSendInput_ = session_.canSendInput();
  inputResets_ = session_.inputResetCount();
  lastDisplay_ = session_.selectedDisplay();
  lastDisplayNames_ = session_.peerDisplayNames();
  lastDisplayRevision_ = session_.peerDisplayRevision();
  sessionSubscription_ = session_.changes().addListener([this] { onSessionChanged(); });
  // The session may already hold a request or a consent question, and no notification will
  // announce it, so its parts are made now.
  syncParts();
}

// tools_ goes first because it holds references to this object and the session. The ticker and the
// subscription end next, so neither can call into a half-destroyed page. stage_ is left to member
// destruction because the default releaseInput at the end still calls it.
SessionViewState::~SessionViewState() {
  tools_.reset();
  ticker_.cancel();
  sessionSubscription_ = {};
  requestAnswer_.reset();
  agentChoice_.reset();
  consentCard_.reset();
  if (outside_.releaseInput) {
    outside_.releaseInput();
  }
}

const AppLocalizations &SessionViewState::l10n() const { return l10nFor(fields_.arabic); }

std::int64_t SessionViewState::nowMs() const { return timers_.wallMs(); }

// ---- frame ----

SessionPhase SessionViewState::phase() const {
  // The order of the tests decides. An ended session gives the summary even if a picture is still
  // there, and a pending consent question comes before the approval test. A host that is approved
  // but has no picture passes those tests and lands on ChooseScreen; the first picture moves it to
  // SharingPanel.
  if (!session_.hosting() && session_.hasPicture() && !session_.terminal()) {
    return SessionPhase::Stage;
  }
  if (session_.terminal()) {
    return SessionPhase::EndSummary;
  }
  if (!session_.hosting()) {
    return SessionPhase::ViewerWaiting;
  }
  if (session_.consentPending()) {
    return SessionPhase::Consent;
  }
  if (!session_.approved()) {
    return SessionPhase::Invite;
  }
  if (!session_.hasPicture()) {
    return SessionPhase::ChooseScreen;
  }
  return SessionPhase::SharingPanel;
}

std::string SessionViewState::title() const {
  const auto name = session_.peerName();
  return name && !name->empty() ? *name : std::string(l10n()(msg::kSupportSession));
}

std::string SessionViewState::stateLabel() const {
  return localizedState(session_.status(), fields_.arabic);
}

std::optional<std::int64_t> SessionViewState::elapsedSince() const {
  // An ended session has no running clock even if its connection time is still known; endSummary
  // reads that time directly.
  return session_.terminal() ? std::nullopt : session_.connectedAt();
}

std::string SessionViewState::endLabel() const {
  return std::string(l10n()(session_.terminal() ? msg::kCloseSession : msg::kEndSession));
}

bool SessionViewState::showReconnect() const {
  return session_.reconnectDeadline().has_value() && !session_.terminal();
}

std::vector<std::string> SessionViewState::reconnectLines() const {
  // The time left is read anew on each call, so the text advances only when something redraws the
  // page, which onTick does while a deadline exists.
  const std::string left = countdownText(session_.reconnectTimeLeft().count());
  std::vector<std::string> lines;
  if (session_.connected()) {
    lines.push_back(l10n().format(msg::kStillRunning, {left}));
  } else {
    lines.push_back(l10n().format(msg::kConnectionDropped, {left}));
    if (session_.control()) {
      lines.emplace_back(l10n()(msg::kControlPaused));
    }
  }
  return lines;
}

std::optional<std::string> SessionViewState::errorBanner() const {
  const auto error = session_.error();
  if (!error || session_.terminal()) {
    return std::nullopt;
  }
  return errorText(*error, fields_.arabic);
}

void SessionViewState::dismissError() {
  // The session forgets it, so the same failure coming back later shows again.
  session_.clearError();
  notifyListeners();
}

// ---- viewer's waiting view ----

std::string SessionViewState::displayName() const {
  // An empty requester name counts as absent. The result can still be empty, so readCodeTitle and
  // waitingText put a general wording in its place.
  const auto requester = session_.requesterName();
  if (requester && !requester->empty()) {
    return *requester;
  }
  return valueOr(session_.peerName());
}

WaitingKind SessionViewState::waitingKind() const {
  // The support code gives way as soon as a requester is named. From then until approval the
  // waiting text is shown, and after approval the security code takes over if there is one.
  if (session_.sessionCode() && !session_.requesterName() && !session_.approved()) {
    return WaitingKind::SupportCode;
  }
  if (session_.approved() && session_.securityCode()) {
    return WaitingKind::ReadCode;
  }
  return WaitingKind::WaitingText;
}

std::string SessionViewState::supportLinkText() const {
  return supportLink(session_.serverAddress(), valueOr(session_.sessionCode()));
}

std::string SessionViewState::expiry() const {
  return expiryLabel(session_.codeExpires(), nowMs(), l10n());
}

std::string SessionViewState::readCodeTitle() const {
  const std::string name = displayName();
  return l10n().format(msg::kReadThisCode,
                       {name.empty() ? l10n()(msg::kTheOtherPersonLower) : name});
}

std::string SessionViewState::waitingText() const {
  const std::string name = displayName();
  if (session_.approved()) {
    return l10n().format(msg::kWaitingToChoose, {name.empty() ? l10n()(msg::kThem) : name});
  }
  if (name.empty()) {
    return std::string(l10n()(msg::kWaitingOtherApprove));
  }
  return l10n().format(msg::kEnteredCode, {name});
}

quvo::async::Task<void> SessionViewState::copyCode() {
  return act(copyText(valueOr(session_.sessionCode()), std::string(l10n()(msg::kCodeCopied))));
}

quvo::async::Task<void> SessionViewState::copyLink() {
  return act(copyText(supportLinkText(), std::string(l10n()(msg::kLinkCopied))));
}

// Both texts are taken by value because the coroutine can outlive the caller's temporaries. An
// empty note means the copy completes without a notice.
quvo::async::Task<void> SessionViewState::copyText(std::string text,
                                                   std::optional<std::string> note) {
  std::weak_ptr<int> alive = alive_;
  if (outside_.clipboard) {
    co_await outside_.clipboard->setText(std::move(text));
  }
  if (!alive.expired() && note) {
    notice(*note);
  }
}

// ---- end summary ----

EndSummary SessionViewState::endSummary() const {
  const AppLocalizations &t = l10n();
  const std::string status = session_.status();
  const auto connectedAt = session_.connectedAt();
  EndSummary out;
  out.tone = QuvoTone::Neutral;
  // Tested ahead of the status, so a code mismatch decides the title and tone whatever status the
  // session ended with.
  if (session_.codeMismatch()) {
    out.tone = QuvoTone::Danger;
    out.title = t(msg::kStoppedTitle);
    out.text = t(msg::kStoppedText);
  } else if (status == "Denied") {
    out.title = t(msg::kDeclinedTitle);
    out.text = t(msg::kDeclinedText);
  } else if (status == "Expired" && connectedAt) {
    // The same status covers two endings: with a connection time a running session reached its
    // limit, without one the code ran out before anybody connected.
    out.title = t(msg::kTimeLimitTitle);
    out.text = t(msg::kTimeLimitText);
  } else if (status == "Expired") {
    out.title = t(msg::kCodeExpiredTitle);
    out.text = t(msg::kCodeExpiredText);
  } else if (status == "Interrupted") {
    out.title = t(msg::kLostTitle);
    out.text = t(msg::kStoppedSharingText);
  } else {
    out.tone = QuvoTone::Success;
    out.title = t(msg::kClosedTitle);
    out.text = t(msg::kStoppedSharingText);
  }
  if (connectedAt) {
    // Whole minutes, rounded down: 59,999 ms gives 0 and reads as under a minute, 150,000 ms gives
    // 2. A wall clock set back gives zero or a negative number, which also reads as under a
    // minute.
    const long long minutes = (nowMs() - *connectedAt) / 60000;
    const std::string duration = minutes < 1 ? std::string(t(msg::kUnderAMinute))
                                             : minutesLabel(minutes, fields_.arabic);
    out.duration = std::string(t(msg::kDuration)) + ": " + duration;
  }
  // The note field belongs to the problem report's area; it shows where the session allows it.
  out.noteField = false;
  return out;
}

// ---- invite card and request ----

quvo::async::Task<void> SessionViewState::copyInvitation() {
  if (!copyEnabled()) {
    // The caller still needs a task to await, so a disabled copy returns one that does nothing.
    // The lambda captures nothing, so its temporary closure may go before the coroutine finishes.
    return act([]() -> quvo::async::Task<void> { co_return; }());
  }
  return act(copyText(invitationText(valueOr(session_.sessionCode()),
                                     valueOr(session_.passcode()), session_.serverAddress()),
                      std::nullopt));
}

quvo::async::Task<void> SessionViewState::copyJoinLink() {
  if (!copyEnabled()) {
    return act([]() -> quvo::async::Task<void> { co_return; }());
  }
  return act(copyText(joinLink(session_.serverAddress(), valueOr(session_.sessionCode())),
                      std::string(l10n()(msg::kJoinLinkCopied))));
}

bool SessionViewState::requestPending() const {
  return session_.requesterName().has_value();
}

std::string SessionViewState::requestTitle() const {
  const AppLocalizations &t = l10n();
  // A participant marks an agent's request. Each name falls back separately: with an agent name
  // but no onBehalfOf, the agent is named and the person becomes the general wording.
  if (const auto participant = session_.participant()) {
    std::string agent = participant->is_object() ? jsonText(*participant, "agent") : "";
    std::string person = participant->is_object() ? jsonText(*participant, "onBehalfOf") : "";
    const std::string other(t(msg::kTheOtherPerson));
    return t.format(msg::kAgentWouldLikeToConnect,
                    {agent.empty() ? other : agent, person.empty() ? other : person});
  }
  return t.format(msg::kWouldLikeToConnect, {valueOr(session_.requesterName())});
}

quvo::async::Task<void> SessionViewState::answerRequest(bool allow) {
  if (agentRequest()) {
    // The mode and minutes are the last ones agentChoice_ reported through its callback in
    // syncParts. A request without that choice sends the fixed pair below.
    return act(session_.approve(allow, agentMode_, agentMinutes_));
  }
  return act(session_.approve(allow, "supervised", 15));
}

// Runs on every session change, so it must leave parts alone that still fit the phase; making them
// anew would restart their countdowns.
void SessionViewState::syncParts() {
  const SessionPhase now = phase();
  // The request's parts are keyed by the requester's name: another name starts them afresh.
  const auto requester = session_.requesterName();
  if (now == SessionPhase::Invite && requester) {
    // Repeated notifications for one requester keep the running model. A different name replaces
    // it, so an answer countdown cannot carry over from one requester to the next.
    if (requestKey_ != requester || !requestAnswer_) {
      requestKey_ = requester;
      // Verification is read once, when the model is made: a verified peer gets no delay, others
      // get 3.
      const int delay = session_.peerVerified() ? 0 : 3;
      requestAnswer_ = std::make_unique<RequestAnswerModel>(delay, timers_, [this](bool allow) {
        // The button callback cannot await, so the answer runs detached; act inside answerRequest
        // catches its failure.
        quvo::async::spawn(answerRequest(allow));
      });
      // Cleared before the test because the new requester may have no participant, and the
      // previous one's choice must not remain.
      agentChoice_.reset();
      if (const auto participant = session_.participant()) {
        const std::string requested =
            participant->is_object() ? jsonText(*participant, "requestedMode") : "";
        agentChoice_ = std::make_unique<AgentModeChoiceModel>(
            requested, [this](const std::string &mode, int minutes) {
              agentMode_ = mode;
              agentMinutes_ = minutes;
            });
      }
    }
  } else {
    // Forgetting the key lets the same name ask again later and get a fresh countdown.
    requestKey_.reset();
    requestAnswer_.reset();
    agentChoice_.reset();
  }
  if (now == SessionPhase::Consent) {
    if (!consentCard_) {
      consentCard_ = std::make_unique<ConsentCardModel>(
          timers_, [this](bool allow) { session_.respondConsent(allow); });
    }
  } else {
    consentCard_.reset();
  }
}

// ---- screen choice ----

void SessionViewState::setIncludeSound(bool on) {
  // Setting the current value again is ignored, so a widget writing back what it shows does not
  // set off another rebuild. setPanelOpen, setPanelTab and setToolsOpen follow the same rule.
  if (on != includeSound_) {
    includeSound_ = on;
    notifyListeners();
  }
}

std::string SessionViewState::portalBody() const {
  return std::string(l10n()(outside_.canControl() ? msg::kPortalBodyControl
                                                  : msg::kPortalBodyView));
}

quvo::async::Task<void> SessionViewState::share() { return act(shareSteps()); }

quvo::async::Task<void> SessionViewState::shareSteps() {
  std::weak_ptr<int> alive = alive_;
  if (outside_.portalCapture()) {
    // With portal capture no screen is chosen here: the user only confirms, and share receives no
    // screen. A missing confirm hook counts as a refusal.
    const bool go =
        outside_.confirmPortal ? co_await quvo::async::callKeeping(outside_.confirmPortal) : false;
    if (!go || alive.expired()) {
      co_return;
    }
    co_await session_.share(std::nullopt, includeSound_);
    co_return;
  }
  std::vector<ScreenChoice> screens = co_await session_.screens();
  if (alive.expired()) {
    co_return;
  }
  // A single screen leaves nothing to choose, so the dialog is skipped.
  if (screens.size() == 1) {
    co_await session_.share(screens.front(), includeSound_);
    co_return;
  }
  if (!outside_.pickScreen) {
    co_return;
  }
  const std::optional<std::size_t> picked =
      co_await quvo::async::callKeeping(outside_.pickScreen, screens);
  // The index is checked against the same list the dialog received. With an empty list every index
  // is out of range, so nothing is shared.
  if (alive.expired() || !picked || *picked >= screens.size()) {
    co_return;
  }
  // This inner act reports a failed share itself, so the outer one from share() sees a normal end
  // and the user gets one notice, not two.
  co_await act(session_.share(screens[*picked], includeSound_));
}

// ---- actions ----

quvo::async::Task<void> SessionViewState::act(quvo::async::Task<void> action) {
  // What is needed after the wait is copied first, since the page may be gone by then; in that
  // case the failure is dropped silently.
  std::weak_ptr<int> alive = alive_;
  const bool arabic = fields_.arabic;
  std::exception_ptr failure;
  try {
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !alive.expired()) {
    notice(errorText(failure, arabic));
  }
}

void SessionViewState::notice(const std::string &text) { noticeShown_.emit(text); }

quvo::async::Task<void> SessionViewState::endOrClose() {
  // A second press while the first is still waiting returns at once, so the session is not ended
  // or closed twice in parallel.
  if (ending_) {
    co_return;
  }
  ending_ = true;
  notifyListeners();
  std::weak_ptr<int> alive = alive_;
  try {
    if (session_.terminal()) {
      if (fields_.onClose) {
        co_await fields_.onClose();
      }
    } else {
      co_await session_.end();
    }
  } catch (const std::exception &error) {
    // The session's own failure texts reach the screen through its error.
    g_debug("end or close failed: %s", error.what());
  }
  // onClose may tear down the page, so the flag is touched only if the page survived. Resetting it
  // after a failure too lets the user try again.
  if (!alive.expired()) {
    ending_ = false;
    notifyListeners();
  }
}

bool SessionViewState::dismissControls() {
  // Each call takes back one layer and stops. With full screen on and the composer open, this call
  // leaves full screen and the composer stays for a later Back.
  if (tools_->moreMenuOpen()) {
    tools_->closeMoreMenu();
    return true;
  }
  // On the desktop Back is the Escape key, which leaves app full screen before anything else.
  if (fields_.fullscreen) {
    quvo::async::spawn(act(tools_->setFullscreen(false)));
    return true;
  }
  if (composerOpen_ || holdStripOpen_) {
    composerOpen_ = false;
    holdStripOpen_ = false;
    keyboardEpoch_ += 1;
    notifyListeners();
    return true;
  }
  if (panelOpen_ || toolsOpen_ || stage_->panMode()) {
    panelOpen_ = toolsOpen_ = false;
    stage_->setPanMode(false);
    notifyListeners();
    return true;
  }
  return false;
}

// ---- application lifecycle ----

void SessionViewState::onResume() {
  session_.retryNow();
  session_.refreshSessionCapabilities();
}

void SessionViewState::onHide() { away(); }

// Input is released before the overlays close, because a hidden window may miss the release of a
// held key or button. panelOpen_ is left alone, so an open panel is still open on return.
void SessionViewState::away() {
  keyboardEpoch_ += 1;
  if (outside_.releaseInput) {
    outside_.releaseInput();
  }
  stageEpoch_ += 1;
  composerOpen_ = holdStripOpen_ = toolsOpen_ = false;
  notifyListeners();
}

// ---- session changes ----

void SessionViewState::onSessionChanged() {
  // The order matters: both steps may change state the listeners read, so the notification comes
  // last.
  watchConnection();
  syncParts();
  notifyListeners();
}

// Compares the session with the values seen last time, acts on the differences and stores the new
// values. Each old value must be used before it is overwritten, or its change goes unnoticed.
void SessionViewState::watchConnection() {
  const auto display = session_.selectedDisplay();
  // Without an earlier display there is no switch, so the first display to appear resets nothing.
  const bool displayChanged = lastDisplay_ && lastDisplay_ != display;
  const auto names = session_.peerDisplayNames();
  const auto revision = session_.peerDisplayRevision();
  const bool listChanged = lastDisplayRevision_ != revision || lastDisplayNames_ != names;
  const bool connected = session_.connected();
  // A changed display list or a dropped connection makes the remembered views unusable, even if
  // the selected display stayed the same.
  const bool viewsReset = listChanged || (wasConnected_ && !connected);
  const bool switched = lastDisplay_ && (displayChanged || viewsReset);
  // Forgetting wins over remembering. On a plain switch from display A to display B, A's view is
  // saved here under lastDisplay_, before that becomes B, and B's view is restored further down.
  if (viewsReset) {
    stage_->forgetViews();
  } else if (switched) {
    stage_->_rememberView(lastDisplay_, stage_->lastLandscape());
  }
  lastDisplayNames_ = names;
  lastDisplayRevision_ = revision;
  lastDisplay_ = display;
  const bool canSend = session_.canSendInput();
  // True only on the change from able to unable, so a viewer that stays without input is not reset
  // on every notification.
  const bool inputLost = couldSendInput_ && !canSend;
  // Any difference in the counter counts, so several resets between two notifications lead to one
  // reset here.
  const bool resetAsked = inputResets_ != session_.inputResetCount();
  inputResets_ = session_.inputResetCount();
  if (switched || resetAsked || inputLost) {
    stage_->inputReset();
    keyboardEpoch_ += 1;
    stageEpoch_ += 1;
  }
  // Input is released once, on the first notification that shows the lost connection.
  if (wasConnected_ && !connected) {
    if (outside_.releaseInput) {
      outside_.releaseInput();
    }
  } else if ((switched || resetAsked || inputLost) && outside_.clearInputState) {
    // Reached when the connection did not just drop; a drop takes the release above instead of
    // this clearing.
    outside_.clearInputState();
  }
  wasConnected_ = connected;
  couldSendInput_ = canSend;
  const bool terminal = session_.terminal();
  // Text typed into the composer was meant for the display selected then, so a switch closes it
  // just as losing input does.
  if (composerOpen_ && (terminal || !canSend || switched)) {
    composerOpen_ = false;
  }
  if (holdStripOpen_ && (switched || !session_.canHoldHostModifiers() || terminal)) {
    holdStripOpen_ = false;
  }
  if (switched) {
    // Takes the new display, while the remembering above took the old one.
    stage_->_restoreView(display, stage_->lastLandscape());
  }
  // What the host still holds from before a drop is released once the session carries it.
  stage_->settleOwedRelease();
}

void SessionViewState::bumpKeyboardEpoch() {
  keyboardEpoch_ += 1;
  notifyListeners();
}

// Unlike bumpKeyboardEpoch this notifies nobody; listeners see the new value at the next
// notification.
void SessionViewState::bumpStageEpoch() { stageEpoch_ += 1; }

void SessionViewState::setKeyboardOpen(bool composer, bool holdStrip) {
  // Both flags change under one notification, so going from composer to hold strip shows no state
  // in between with both closed.
  if (composerOpen_ != composer || holdStripOpen_ != holdStrip) {
    composerOpen_ = composer;
    holdStripOpen_ = holdStrip;
    notifyListeners();
  }
}

void SessionViewState::setPanelOpen(bool open) {
  if (panelOpen_ != open) {
    panelOpen_ = open;
    notifyListeners();
  }
}

void SessionViewState::setPanelTab(int tab) {
  if (panelTab_ != tab) {
    panelTab_ = tab;
    notifyListeners();
  }
}

void SessionViewState::setToolsOpen(bool open) {
  if (toolsOpen_ != open) {
    toolsOpen_ = open;
    notifyListeners();
  }
}

void SessionViewState::setFullscreen(bool on) {
  // Stored before the callback, so code that reads the state from there sees the new value.
  // dismissControls relies on this field to know that Back should leave full screen.
  fields_.fullscreen = on;
  if (fields_.onFullscreen) {
    fields_.onFullscreen(on);
  }
  notifyListeners();
}

void SessionViewState::openComposerFromFocus() {
  composerOpen_ = true;
  toolsOpen_ = false;
  panelOpen_ = false;
  notifyListeners();
}

void SessionViewState::onTick() {
  // Other seconds pass without a notification, which spares the page a rebuild. A code's expiry
  // counts only until approval: an approved session with no reconnect deadline stays quiet even if
  // codeExpires is still set.
  const bool countdown = session_.reconnectDeadline().has_value() ||
                         (session_.codeExpires().has_value() && !session_.approved());
  if (countdown) {
    notifyListeners();
  }
}

}  // namespace quvo::app
