#include "app/session_screen/host_sharing_model.hpp"

#include "app/core/server_messages.hpp"

#include "app/core/host_shell.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/native_host.hpp"
#include "app/session_screen/host_sharing_messages.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_safety_model.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "platform/async/call_keeping.hpp"

namespace quvo::app {
namespace {

namespace say = msg::sharing;

std::string text(const AppLocalizations &l10n, const Message &message) {
  return std::string(l10n(message));
}

quvo::async::Task<void> nothing() { co_return; }

// The picker's options in the order the host sees them.
std::vector<HostSharingModel::QualityOption> qualityOptions(const HostSharingModel &model) {
  std::vector<HostSharingModel::QualityOption> options;
  for (const char *value : {"Auto", "High detail", "Balanced", "Data saver"}) {
    options.push_back({value, model.qualityLabel(value)});
  }
  return options;
}

}  // namespace

std::string qualityLabel(const std::string &preset, const AppLocalizations &l10n) {
  if (preset == "Auto") {
    return text(l10n, say::kQualityAuto);
  }
  if (preset == "Data saver") {
    return text(l10n, say::kQualityDataSaver);
  }
  if (preset == "High detail") {
    return text(l10n, say::kQualityHighDetail);
  }
  return text(l10n, say::kQualityBalanced);
}

std::string currentQualityLabel(const ScreenSession &session, const AppLocalizations &l10n) {
  const std::string requested = session.requestedQuality();
  if (requested == "Auto") {
    return l10n.format(say::kQualityAutoWith, {qualityLabel(session.effectiveQuality(), l10n)});
  }
  return qualityLabel(requested, l10n);
}

std::string connectionWord(const ScreenSession &session, const AppLocalizations &l10n) {
  switch (session.linkQuality().value_or(ConnectionQuality::Good)) {
    case ConnectionQuality::Good:
      return text(l10n, say::kGood);
    case ConnectionQuality::Fair:
      return text(l10n, say::kFair);
    case ConnectionQuality::Poor:
      return text(l10n, say::kPoor);
  }
  return text(l10n, say::kGood);
}

namespace {

// The other side as the call texts name it.
std::string callPeer(const ScreenSession &session, const AppLocalizations &l10n) {
  const auto name = session.peerName();
  return name && !name->empty() ? *name : text(l10n, msg::kTheOtherPerson);
}

}  // namespace

std::string callStatusText(const ScreenSession &session, const AppLocalizations &l10n) {
  const std::string peer = callPeer(session, l10n);
  if (session.callPhase() == CallPhase::Calling) {
    return l10n.format(say::kCalling, {peer});
  }
  if (session.peerMuted()) {
    return l10n.format(say::kOnCallMuted, {peer});
  }
  return l10n.format(say::kOnCallWith, {peer});
}

std::optional<std::string> callNoticeText(const ScreenSession &session,
                                          const AppLocalizations &l10n) {
  const auto notice = session.callNotice();
  if (!notice) {
    return std::nullopt;
  }
  switch (*notice) {
    case CallNotice::Declined:
      return l10n.format(say::kDidNotTakeCall, {callPeer(session, l10n)});
    case CallNotice::NoAnswer:
      return text(l10n, say::kNobodyAnswered);
    case CallNotice::Microphone:
      return text(l10n, say::kMicrophoneFailed);
    case CallNotice::Ended:
      return text(l10n, say::kCallEnded);
  }
  return std::nullopt;
}

HostSharingModel::HostSharingModel(SessionViewState &state, Outside outside)
    : state_(state), outside_(std::move(outside)) {
  if (!outside_.canControl) {
    outside_.canControl = [] { return NativeHost::canControl(); };
  }
  if (!outside_.switchableDisplays) {
    outside_.switchableDisplays = [] { return NativeHost::switchableDisplays(); };
  }
  if (!outside_.cannotControlReason) {
    outside_.cannotControlReason = [] { return NativeHost::cannotControlReason(); };
  }
  if (!outside_.panicNote) {
    outside_.panicNote = [](const AppLocalizations &l10n) {
      return HostShell::instance().panicNote(l10n);
    };
  }
}

HostSharingModel::~HostSharingModel() = default;

const AppLocalizations &HostSharingModel::l10n() const { return state_.l10n(); }
ScreenSession &HostSharingModel::session() const { return state_.session(); }
bool HostSharingModel::canControl() const { return outside_.canControl(); }

bool HostSharingModel::featureOn(SessionFeature feature) const {
  return session().featureAvailable(feature);
}

bool HostSharingModel::confirmed() const {
  return !session().codeExchange() || session().codeConfirmed();
}

bool HostSharingModel::codeKnown() const { return session().securityCode().has_value(); }

std::string HostSharingModel::peerLabel(bool lowerFallback) const {
  const auto name = session().peerName();
  if (name && !name->empty()) {
    return *name;
  }
  return text(l10n(), lowerFallback ? msg::kTheOtherPersonLower : msg::kTheOtherPerson);
}

bool HostSharingModel::agentTakesPart() const {
  const auto participant = session().participant();
  if (!participant || !participant->is_object()) {
    return false;
  }
  const auto kind = wire::textOf(*participant, "kind");
  return !kind || *kind == "agent";
}

std::string HostSharingModel::helperLabel() const {
  if (agentTakesPart()) {
    const nlohmann::json participant = *session().participant();
    const std::string other = text(l10n(), msg::kTheOtherPerson);
    std::string agent = wire::textOf(participant, "agent").value_or("");
    std::string person = wire::textOf(participant, "onBehalfOf").value_or("");
    return l10n().format(say::kAgentFor,
                         {agent.empty() ? other : agent, person.empty() ? other : person});
  }
  return peerLabel(true);
}

// ---- layout ----

HostLayout HostSharingModel::layoutFor(int width) {
  return width >= kSideBySideWidth ? HostLayout::SideBySide : HostLayout::Column;
}

std::vector<HostCard> HostSharingModel::cards(HostLayout layout) const {
  std::vector<HostCard> out;
  if (session().controlRequestPending()) {
    out.push_back(HostCard::ControlRequest);
  }
  if (session().displayRequestPending()) {
    out.push_back(HostCard::DisplayRequest);
  }
  out.push_back(HostCard::Status);
  const CallPhase phase = session().callPhase();
  if (phase == CallPhase::Calling || phase == CallPhase::Active) {
    out.push_back(HostCard::Call);
  }
  out.push_back(HostCard::Tools);
  out.push_back(HostCard::Preview);
  if (layout == HostLayout::Column) {
    out.push_back(HostCard::ChatPanel);
  }
  return out;
}

// ---- cards ----

ControlRequestCard HostSharingModel::controlRequestCard() const {
  const AppLocalizations &t = l10n();
  const std::string peer = peerLabel(false);
  ControlRequestCard card;
  card.canControl = canControl();
  const bool control = featureOn(SessionFeature::Control);
  if (!card.canControl) {
    card.title = t.format(say::kAskedToControl, {peer});
    card.text = text(t, say::kCannotBeControlledRemotely);
    card.decline = {text(t, say::kOk), control};
    return card;
  }
  const bool isConfirmed = confirmed();
  const bool known = codeKnown();
  card.title = t.format(say::kAskingToControl, {peer});
  card.text = text(t, say::kTheyWillUseMouse);
  if (!isConfirmed) {
    if (known) {
      card.code = session().securityCode();
      card.askLine = t.format(say::kAskToReadCode, {peer});
      card.mismatch = text(t, say::kCodesAreDifferent);
    } else {
      card.preparing = text(t, say::kPreparingCheck);
    }
  }
  card.decline = {text(t, say::kNotNow), control};
  card.allow = PanelButton{text(t, isConfirmed ? say::kAllowControl : say::kSameCodeAllow),
                           control && (isConfirmed || known)};
  return card;
}

DisplayRequestCard HostSharingModel::displayRequestCard() const {
  const AppLocalizations &t = l10n();
  const bool displays = featureOn(SessionFeature::Displays);
  DisplayRequestCard card;
  card.title = t.format(say::kAskingToSeeScreens, {peerLabel(false)});
  card.text = text(t, say::kTheyCanSeeAnyDisplay);
  card.decline = {text(t, say::kNotNow), displays};
  card.allow = {text(t, say::kAllowPanel), displays};
  return card;
}

std::string HostSharingModel::connectionWord() const {
  return quvo::app::connectionWord(session(), l10n());
}

long long HostSharingModel::fullControlMinutes(std::chrono::milliseconds left) {
  const long long seconds = left.count() > 0 ? left.count() / 1000 : 0;
  return (seconds + 59) / 60;
}

SharingStatusCard HostSharingModel::sharingStatusCard() const {
  const AppLocalizations &t = l10n();
  ScreenSession &s = session();
  SharingStatusCard card;
  card.connected = s.connected();
  card.title = card.connected ? t.format(say::kCanSeeYourScreen, {helperLabel()})
                              : localizedState(s.status(), state_.arabic());

  card.pills.push_back(s.control() ? PillText{text(t, say::kCanUseMousePill), false, {}}
                                   : PillText{text(t, say::kViewOnly), true, {}});
  if (card.connected) {
    const ConnectionQuality quality = s.linkQuality().value_or(ConnectionQuality::Good);
    card.pills.push_back({connectionWord(), quality != ConnectionQuality::Poor, {}});
  }
  const bool userConfirmed = s.codeExchange() && s.codeConfirmed();
  if (userConfirmed) {
    card.pills.push_back({text(t, say::kCodeMatched), true, {}});
  }
  card.pills.push_back(s.peerVerified()
                           ? PillText{text(t, msg::kVerifiedAccount), true, QuvoTone::Success}
                           : PillText{text(t, msg::kUnverifiedGuest), false, QuvoTone::Warning});
  const bool agent = agentTakesPart();
  const bool agentReady = featureOn(SessionFeature::Agent);
  if (agent) {
    if (s.agentFullControl()) {
      const std::string minutes =
          minutesLabel(fullControlMinutes(s.agentFullTimeLeft()), state_.arabic());
      card.pills.push_back(
          {t.format(say::kFullControlLeft, {minutes}), false, QuvoTone::Warning});
      card.switchToSupervised = PanelButton{text(t, say::kSwitchToSupervised), agentReady};
    } else {
      card.pills.push_back({text(t, msg::kSupervised), false, QuvoTone::Neutral});
    }
    if (s.agentModeUnconfirmed()) {
      card.agentNotice = text(t, say::kAgentUnconfirmed);
    }
    card.secretEntryOn = s.secretEntry();
    card.secretEntry =
        PanelButton{text(t, card.secretEntryOn ? say::kSecretEntryOn : say::kSecretEntry),
                    agentReady};
  }

  const auto code = s.securityCode();
  if (userConfirmed && code) {
    card.codeLine = text(t, msg::kSecurityCode) + ": " + *code;
  }
  if (s.codeExchange() && !s.codeConfirmed() && !s.controlRequestPending()) {
    card.privateNotice = text(t, say::kStayPrivate);
    card.comparison = code ? CodeComparison::Compare : CodeComparison::NoticeOnly;
    if (code) {
      card.helperReads = text(t, say::kHelperReadsNumber);
      card.code = *code;
      card.matches = {text(t, say::kItMatches), s.ready()};
      card.different = text(t, say::kItsDifferent);
    }
  }
  card.panicNote = outside_.panicNote(t);

  if (canControl()) {
    const bool control = featureOn(SessionFeature::Control);
    if (s.controlRequestPending()) {
      card.control = ControlButton::None;
    } else if (s.control()) {
      card.control = ControlButton::Stop;
      card.controlButton = {text(t, say::kStopControl), control};
    } else {
      card.control = ControlButton::Allow;
      card.controlButton = {text(t, say::kAllowControl),
                            control && s.connected() && s.displayControllable()};
    }
  } else {
    card.control = ControlButton::Reason;
    const auto reason = outside_.cannotControlReason();
    card.reason = reason && !reason->empty() ? *reason : text(t, say::kCannotBeControlled);
  }
  return card;
}

std::string HostSharingModel::callStatusText() const {
  return quvo::app::callStatusText(session(), l10n());
}

std::optional<std::string> HostSharingModel::callNoticeText() const {
  return quvo::app::callNoticeText(session(), l10n());
}

CallCard HostSharingModel::hostCallCard() const {
  const AppLocalizations &t = l10n();
  CallCard card;
  card.calling = session().callPhase() == CallPhase::Calling;
  card.text = callStatusText();
  card.showMute = session().callPhase() == CallPhase::Active;
  card.micMuted = session().micMuted();
  card.muteTooltip = text(t, card.micMuted ? say::kUnmuteMic : say::kMuteMic);
  card.endLabel = text(t, say::kEndTheCall);
  return card;
}

std::string HostSharingModel::qualityLabel(const std::string &preset) const {
  return quvo::app::qualityLabel(preset, l10n());
}

std::string HostSharingModel::currentQualityLabel() const {
  return quvo::app::currentQualityLabel(session(), l10n());
}

std::vector<HostTool> HostSharingModel::hostTools() const {
  const AppLocalizations &t = l10n();
  ScreenSession &s = session();
  const bool ready = s.ready();
  std::vector<HostTool> tools;
  // A tool that exists but cannot be used now says why: not in this build, or not before the
  // secure channel is up.
  auto offered = [&](HostToolId id, std::string label, std::optional<SessionFeature> feature,
                     bool needsChannel, bool selected) {
    HostTool tool{id, std::move(label), true, selected, {}};
    if (feature && !featureOn(*feature)) {
      tool.enabled = false;
      tool.why = t.format(msg::kNotBuiltYet, {tool.label});
    } else if (needsChannel && !ready) {
      tool.enabled = false;
      const auto wait = serverError("Wait for the secure channel to connect.");
      tool.why = wait ? std::string(t.arabic() ? wait->ar : wait->en) : std::string();
    }
    tools.push_back(std::move(tool));
  };
  if (!featureOn(SessionFeature::Call)) {
    // Offered, but not usable until this build carries voice calls.
    offered(HostToolId::StartCall, text(t, say::kStartVoiceCall), SessionFeature::Call, false, false);
  } else if (s.canCall() && s.callPhase() == CallPhase::Idle) {
    offered(HostToolId::StartCall, text(t, say::kStartVoiceCall), std::nullopt, false, false);
  }
  offered(HostToolId::ChangeScreen, text(t, say::kChangeScreen), std::nullopt, false, false);
  if (outside_.switchableDisplays()) {
    offered(HostToolId::SwitchScreens, text(t, say::kLetThemSwitch), SessionFeature::Displays, true,
            s.displaySwitchAllowed());
  }
  offered(HostToolId::Clipboard, text(t, say::kClipboard), SessionFeature::Clipboard, true, false);
  offered(HostToolId::ShareFolder, text(t, s.sharedFolder() ? say::kStopFolderSharing : say::kShareFolder),
          SessionFeature::Folder, true, s.sharedFolder().has_value());
  offered(HostToolId::Quality, currentQualityLabel(), std::nullopt, false, false);
  if (!s.marks().empty()) {
    offered(HostToolId::ClearMarks, text(t, say::kClearMarks), std::nullopt, false, false);
  }
  offered(HostToolId::Report, text(t, msg::kReportProblem), std::nullopt, false, false);
  return tools;
}

std::vector<PanelBanner> HostSharingModel::banners() const {
  const AppLocalizations &t = l10n();
  ScreenSession &s = session();
  std::vector<PanelBanner> out;
  if (!s.terminal() && s.callPhase() == CallPhase::Ringing) {
    out.push_back({BannerKind::IncomingCall,
                   t.format(say::kWantsVoiceCall, {peerLabel(false)}),
                   {{text(t, say::kNotNow), true}, {text(t, say::kAnswer), true}}});
  }
  if (!s.terminal()) {
    if (const auto notice = callNoticeText()) {
      out.push_back({BannerKind::CallNotice, *notice, {{text(t, msg::kDismiss), true}}});
    }
  }
  if (s.recordingRequested()) {
    PanelBanner banner{BannerKind::RecordingRequest, text(t, say::kRecordRequestBanner), {}};
    // The answer to a recording request comes with voice calls; a build without them shows
    // the request and offers no answer it cannot give.
    if (featureOn(SessionFeature::Call)) {
      banner.buttons = {{text(t, say::kDeclineRecording), true},
                        {text(t, say::kAllowRecording), true}};
    }
    out.push_back(std::move(banner));
  }
  return out;
}

// ---- actions ----

quvo::async::Task<void> HostSharingModel::answerControlRequest(bool allow) {
  const ControlRequestCard card = controlRequestCard();
  const bool enabled = allow ? card.allow && card.allow->enabled : card.decline.enabled;
  if (!session().controlRequestPending() || !enabled) {
    return nothing();
  }
  return state_.act(session().answerControlRequest(allow));
}

quvo::async::Task<void> HostSharingModel::reportCodeMismatch() {
  return state_.act(session().reportCodeMismatch());
}

quvo::async::Task<void> HostSharingModel::confirmCode() {
  if (!session().ready()) {
    return nothing();
  }
  return state_.act(session().confirmSharePeer());
}

quvo::async::Task<void> HostSharingModel::pressControl() {
  const SharingStatusCard card = sharingStatusCard();
  if (!card.controlButton.enabled) {
    return nothing();
  }
  if (card.control == ControlButton::Stop) {
    return state_.act(session().setControl(false));
  }
  if (card.control == ControlButton::Allow) {
    // Acts at once: a confirmed code turns control on, an unconfirmed one asks for the
    // comparison on the request card; a failed grant shows as the session's error.
    session().offerControl();
  }
  return nothing();
}

quvo::async::Task<void> HostSharingModel::answerDisplayRequest(bool allow) {
  if (!session().displayRequestPending() || !featureOn(SessionFeature::Displays)) {
    return nothing();
  }
  return state_.act(session().answerDisplayRequest(allow));
}

quvo::async::Task<void> HostSharingModel::switchToSupervised() {
  if (!session().agentFullControl() || !featureOn(SessionFeature::Agent)) {
    return nothing();
  }
  return state_.act(session().setAgentMode());
}

void HostSharingModel::toggleSecretEntry() {
  if (agentTakesPart() && featureOn(SessionFeature::Agent)) {
    session().setSecretEntry(!session().secretEntry());
  }
}

void HostSharingModel::toggleMicrophone() {
  if (session().callPhase() == CallPhase::Active) {
    session().setMicMuted(!session().micMuted());
  }
}

quvo::async::Task<void> HostSharingModel::hangUp() { return state_.act(session().hangUp()); }

quvo::async::Task<void> HostSharingModel::runTool(HostToolId id) {
  const std::vector<HostTool> tools = hostTools();
  const HostTool *tool = nullptr;
  for (const HostTool &candidate : tools) {
    if (candidate.id == id) {
      tool = &candidate;
    }
  }
  if (tool == nullptr || !tool->enabled) {
    return nothing();
  }
  switch (id) {
    case HostToolId::StartCall:
      return state_.act(session().startCall());
    case HostToolId::ChangeScreen:
      return state_.share();
    case HostToolId::SwitchScreens:
      return setDisplaySwitching(!tool->selected);
    case HostToolId::Clipboard:
      if (outside_.openClipboard) {
        outside_.openClipboard();
      }
      return nothing();
    case HostToolId::ShareFolder:
      return shareFolder();
    case HostToolId::Quality:
      return pickQuality();
    case HostToolId::ClearMarks:
      session().clearMarks();
      return nothing();
    case HostToolId::Report:
      if (outside_.openReport) {
        outside_.openReport();
      }
      return nothing();
  }
  return nothing();
}

quvo::async::Task<void> HostSharingModel::setDisplaySwitching(bool on) {
  if (!session().ready() || !featureOn(SessionFeature::Displays)) {
    return nothing();
  }
  if (!on) {
    return state_.act(session().allowDisplaySwitching(false));
  }
  return state_.act(switchingSteps());
}

quvo::async::Task<void> HostSharingModel::switchingSteps() {
  std::weak_ptr<int> alive = alive_;
  const bool allowed = outside_.confirmDisplaySharing
                           ? co_await quvo::async::callKeeping(outside_.confirmDisplaySharing)
                           : false;
  if (!allowed || alive.expired()) {
    co_return;
  }
  co_await session().allowDisplaySwitching(true);
}

quvo::async::Task<void> HostSharingModel::shareFolder() {
  if (!session().ready() || !featureOn(SessionFeature::Folder)) {
    return nothing();
  }
  return state_.act(shareFolderSteps());
}

quvo::async::Task<void> HostSharingModel::shareFolderSteps() {
  if (session().sharedFolder()) {
    co_await session().publishFolder(std::nullopt);
    co_return;
  }
  if (!outside_.chooseFolder) {
    co_return;
  }
  std::weak_ptr<int> alive = alive_;
  const std::optional<std::string> path = co_await quvo::async::callKeeping(
      outside_.chooseFolder, text(l10n(), say::kChooseFolderTitle));
  // A folder picked after the panel went away is not published.
  if (!path || alive.expired()) {
    co_return;
  }
  co_await session().publishFolder(*path);
}

quvo::async::Task<void> HostSharingModel::pickQuality() { return state_.act(qualitySteps()); }

quvo::async::Task<void> HostSharingModel::qualitySteps() {
  if (!outside_.pickOption) {
    co_return;
  }
  std::weak_ptr<int> alive = alive_;
  const std::optional<std::string> picked =
      co_await quvo::async::callKeeping(outside_.pickOption, text(l10n(), say::kVideoQuality),
                                        qualityOptions(*this), session().requestedQuality());
  if (!picked || alive.expired()) {
    co_return;
  }
  co_await session().setQuality(*picked);
}

quvo::async::Task<void> HostSharingModel::pressBanner(BannerKind kind, std::size_t button) {
  switch (kind) {
    case BannerKind::IncomingCall:
      if (session().callPhase() != CallPhase::Ringing) {
        return nothing();
      }
      return state_.act(session().answerCall(button == 1));
    case BannerKind::CallNotice:
      session().dismissCallNotice();
      return nothing();
    case BannerKind::RecordingRequest:
      if (session().recordingRequested() && featureOn(SessionFeature::Call)) {
        session().answerRecording(button == 1);
      }
      return nothing();
  }
  return nothing();
}

}  // namespace quvo::app
