/*
 * Stands in for a live session by keeping its whole state in public fields, which the getters
 * return unchanged apart from a few derived or constant answers. A test sets fields, calls
 * `notify()` to make the screen read them again, and then looks at the counters, argument lists
 * and `calls` that the operations filled. Most operations only record themselves, so a test must
 * play the session's reaction by setting fields itself; the few that change state say so in their
 * bodies. Many asynchronous operations share `step`, which records first and then fails if
 * `failures` names the operation.
 */
#pragma once
// A scripted session for the screen's tests: plain public fields the test sets, and records of
// every operation the screen called. Operations a test did not script complete at once.

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/session_screen/screen_session.hpp"
#include "platform/async/task.hpp"

namespace quvo::app::testing {

// The areas the program's own session (`RemoteScreenSession`) does not offer yet.
inline const std::vector<SessionFeature> kMissingFromProgram = {
    SessionFeature::Call,   SessionFeature::Files, SessionFeature::Clipboard,
    SessionFeature::Folder, SessionFeature::Agent, SessionFeature::Keyboard,
    SessionFeature::Chat,   SessionFeature::Report};

class FakeScreenSession final : public ScreenSession {
 public:
  // The arguments of one `approve` call, kept even when that call then fails.
  struct Approval {
    bool allow;
    std::string agentMode;
    int fullMinutes;
  };
  // The arguments of one `share` call. Of the chosen source only the id is kept, and it is empty
  // when the screen passed no source.
  struct Share {
    std::optional<std::string> sourceId;
    bool audio;
  };

  quvo::ui::ChangeNotifier notifier;
  // A new object describes a host that waits: not connected, not ready, without a picture. A test
  // for the viewer's side has to set this to false.
  bool hostingValue = true;
  // Plain text, but not free of meaning: `terminal()` compares it with four exact words.
  std::string statusValue = "Waiting for a request";
  bool consentPendingValue = false;
  bool approvedValue = false;
  bool connectedValue = false;
  std::optional<std::int64_t> connectedAtValue;
  // The deadline and the time left are two separate fields and no clock links them, so a test of
  // the countdown sets both to matching values.
  std::optional<std::int64_t> reconnectDeadlineValue;
  std::chrono::milliseconds reconnectLeft{0};
  std::optional<std::string> errorValue;
  bool codeMismatchValue = false;
  bool controlValue = false;
  bool canSendInputValue = false;
  bool hasPictureValue = false;
  std::optional<std::string> peerNameValue, requesterNameValue, requesterWorkspaceValue,
      requesterEmailDomainValue, technicianNameValue, technicianWorkspaceValue,
      technicianEmailDomainValue, sessionCodeValue, passcodeValue, securityCodeValue;
  bool peerVerifiedValue = false;
  std::optional<nlohmann::json> riskSignalValue, participantValue;
  std::optional<std::int64_t> codeExpiresValue;
  std::string serverAddressValue = "https://quvo.example";
  std::optional<int> selectedDisplayValue;
  std::optional<int> displayRevisionValue;
  std::vector<std::string> displayNamesValue;
  // Changed only by the test; no operation here raises it.
  int inputResetCountValue = 0;
  // The viewer's stage: what the host announced, and every message the stage sent.
  int pictureHeightValue = 0;
  int pictureRotationValue = 0;
  bool canSendTextValue = false;
  bool hostModifierHoldsValue = false;
  std::optional<std::string> peerPlatformValue;
  bool peerScrollTargetValue = false;
  bool peerHorizontalScrollValue = false;
  bool peerEditableFocusValue = false;
  std::optional<std::string> peerScreenValue;
  // Holds only the messages sent while `readyValue` was true, in order.
  std::vector<nlohmann::json> sent;
  // Every point given to `annotate`, never shortened, unlike `marksValue`, which keeps the newest
  // 300.
  std::vector<std::array<double, 2>> annotated;
  // Raised before any waiting, so a test can see that a request has started while `focusGate`
  // still holds it back.
  int focusRequests = 0;
  // When set, `requestEditableFocus` waits for it; otherwise it answers `focusAnswer`.
  std::optional<quvo::async::Completer<std::optional<nlohmann::json>>> focusGate;
  std::optional<nlohmann::json> focusAnswer;
  std::vector<ScreenChoice> screenList;

  // Counts the calls when they start, so a call still waiting at `endGate` is already included.
  int endCalls = 0;
  std::vector<Approval> approvals;
  // Every answer given, including those that came while no consent was pending.
  std::vector<bool> consents;
  std::vector<Share> shares;
  int retries = 0;
  int capabilityRefreshes = 0;
  // When set, `end` waits for it; `approve` fails with this text when set.
  std::optional<quvo::async::Completer<void>> endGate;
  std::optional<std::string> approveFailure;

  // Setting a field tells nobody; the screen learns of it through this call. Several fields can be
  // set first and announced together.
  void notify() { notifier.notifyListeners(); }

  quvo::ui::ChangeNotifier &changes() override { return notifier; }
  bool hosting() const override { return hostingValue; }
  std::string status() const override { return statusValue; }
  // Derived from the status text, so a test ends the session by setting `statusValue` to one of
  // these words. Spelling and case must match: "Ended" is terminal, "ended" is not.
  bool terminal() const override {
    return statusValue == "Ended" || statusValue == "Denied" || statusValue == "Expired" ||
           statusValue == "Interrupted";
  }
  bool consentPending() const override { return consentPendingValue; }
  bool approved() const override { return approvedValue; }
  bool connected() const override { return connectedValue; }
  std::optional<std::int64_t> connectedAt() const override { return connectedAtValue; }
  std::optional<std::int64_t> reconnectDeadline() const override {
    return reconnectDeadlineValue;
  }
  std::chrono::milliseconds reconnectTimeLeft() const override { return reconnectLeft; }
  std::optional<std::string> error() const override { return errorValue; }
  // Drops the error without notifying and without adding to `calls`; a test checks it by reading
  // `errorValue`.
  void clearError() override { errorValue.reset(); }
  bool codeMismatch() const override { return codeMismatchValue; }
  bool control() const override { return controlValue; }
  bool canSendInput() const override { return canSendInputValue; }
  // Fixed to false, with no field behind it. `hasHostModifierHolds` is a separate answer that a
  // test can set.
  bool canHoldHostModifiers() const override { return false; }
  bool hasPicture() const override { return hasPictureValue; }
  std::optional<std::string> peerName() const override { return peerNameValue; }
  std::optional<std::string> requesterName() const override { return requesterNameValue; }
  std::optional<std::string> requesterWorkspace() const override {
    return requesterWorkspaceValue;
  }
  std::optional<std::string> requesterEmailDomain() const override {
    return requesterEmailDomainValue;
  }
  bool peerVerified() const override { return peerVerifiedValue; }
  std::optional<std::string> technicianName() const override { return technicianNameValue; }
  std::optional<std::string> technicianWorkspace() const override {
    return technicianWorkspaceValue;
  }
  std::optional<std::string> technicianEmailDomain() const override {
    return technicianEmailDomainValue;
  }
  std::optional<nlohmann::json> riskSignal() const override { return riskSignalValue; }
  std::optional<nlohmann::json> participant() const override { return participantValue; }
  std::optional<std::string> sessionCode() const override { return sessionCodeValue; }
  std::optional<std::string> passcode() const override { return passcodeValue; }
  std::optional<std::int64_t> codeExpires() const override { return codeExpiresValue; }
  std::string serverAddress() const override { return serverAddressValue; }
  std::optional<std::string> securityCode() const override { return securityCodeValue; }
  std::optional<int> selectedDisplay() const override { return selectedDisplayValue; }
  std::optional<int> peerDisplayRevision() const override { return displayRevisionValue; }
  std::vector<std::string> peerDisplayNames() const override { return displayNamesValue; }
  int inputResetCount() const override { return inputResetCountValue; }

  // Both renderers are null even when `hasPictureValue` is true, so the screen under test must
  // cope with a picture that has no renderer.
  std::shared_ptr<quvo::webrtc::VideoRenderer> videoRenderer() const override { return {}; }
  std::shared_ptr<quvo::webrtc::VideoRenderer> sharedRenderer() const override { return {}; }
  int pictureHeight() const override { return pictureHeightValue; }
  int pictureRotation() const override { return pictureRotationValue; }
  bool canSendText() const override { return canSendTextValue; }
  bool hasHostModifierHolds() const override { return hostModifierHoldsValue; }
  std::optional<std::string> peerPlatform() const override { return peerPlatformValue; }
  bool peerScrollTarget() const override { return peerScrollTargetValue; }
  bool peerHorizontalScroll() const override { return peerHorizontalScrollValue; }
  bool peerEditableFocus() const override { return peerEditableFocusValue; }
  std::optional<std::string> peerScreen() const override { return peerScreenValue; }
  // Like the engine, drops what a session that is not ready cannot carry.
  void send(const nlohmann::json &message) override {
    if (readyValue) {
      sent.push_back(message);
    }
  }
  // Keeps the point in two lists and then sends it. While the session is not ready the message is
  // dropped, but the point still appears in `annotated` and in the marks.
  void annotate(double x, double y) override {
    annotated.push_back({x, y});
    marksValue.push_back({x, y});
    // Removes the oldest marks first: after the 301st point the first one is gone and 300 remain.
    // It is a loop because a test may have filled the list beyond the limit itself.
    while (marksValue.size() > 300) {
      marksValue.erase(marksValue.begin());
    }
    send({{"type", "annotation"}, {"x", x}, {"y", y}});
  }
  quvo::async::Task<std::optional<nlohmann::json>> requestEditableFocus() override {
    focusRequests += 1;
    // A gate takes precedence: its own completion value is the answer, and `focusAnswer` is not
    // looked at.
    if (focusGate) {
      co_return co_await *focusGate;
    }
    co_return focusAnswer;
  }

  // The status changes only after the gate opens, so a test can examine the screen while ending is
  // still under way.
  quvo::async::Task<void> end() override {
    endCalls += 1;
    if (endGate) {
      co_await *endGate;
    }
    statusValue = "Ended";
    notify();
  }
  // Records the answer before it can fail. On failure the requester stays and nobody is notified,
  // so the request is still there to answer again.
  quvo::async::Task<void> approve(bool allow, std::string agentMode, int fullMinutes) override {
    approvals.push_back({allow, agentMode, fullMinutes});
    if (approveFailure) {
      throw std::runtime_error(*approveFailure);
    }
    // Approval and refusal both end here: the requester is cleared either way, and `approvedValue`
    // and the status are left for the test to set.
    requesterNameValue.reset();
    notify();
    co_return;
  }
  // Only a refusal of a pending consent changes state: the status becomes "Denied", which makes
  // `terminal()` true. An allowed consent stays pending until the test clears it.
  void respondConsent(bool allow) override {
    consents.push_back(allow);
    if (!allow && consentPendingValue) {
      consentPendingValue = false;
      statusValue = "Denied";
      notify();
    }
  }
  void retryNow() override { retries += 1; }
  void refreshSessionCapabilities() override { capabilityRefreshes += 1; }
  quvo::async::Task<std::vector<ScreenChoice>> screens() override { co_return screenList; }
  // The source may be absent, so the id is read only when there is one; sharing without a source
  // and with sound is recorded as an empty id and true.
  quvo::async::Task<void> share(std::optional<ScreenChoice> source, bool audio) override {
    shares.push_back({source ? std::optional<std::string>(source->id) : std::nullopt, audio});
    co_return;
  }
  // ---- the host's live sharing panel and the stage notices ----
  // Features a test takes away; every other one is offered.
  std::vector<SessionFeature> missingFeatures;
  // Besides being reported by `ready()`, this decides whether `send` keeps a message or drops it.
  bool readyValue = false;
  bool codeExchangeValue = true;
  bool codeConfirmedValue = false;
  bool controlRequestPendingValue = false;
  bool displayControllableValue = true;
  bool displayRequestPendingValue = false;
  bool displaySwitchAllowedValue = false;
  bool controlRequestedValue = false;
  bool controlDeclinedValue = false;
  bool displayRequestDeclinedValue = false;
  std::optional<std::string> displayNoticeValue;
  bool agentFullControlValue = false;
  // Independent of `agentFullControlValue`: the time does not run down, and reaching zero here
  // does not switch the flag off.
  std::chrono::milliseconds agentFullLeft{0};
  bool agentModeUnconfirmedValue = false;
  bool secretEntryValue = false;
  // Filled by `annotate` and emptied by `clearMarks`; a test may also put marks here directly.
  std::vector<std::array<double, 2>> marksValue;
  int pictureWidthValue = 0;
  std::optional<ConnectionQuality> linkQualityValue;
  std::optional<LinkFigures> linkSampleValue;
  std::optional<double> roundTripValue;
  // `requestQuality` changes this one only. The effective quality below stays until the test sets
  // it, so the two can differ as they do while a request is unanswered.
  std::string requestedQualityValue = "Auto";
  std::string effectiveQualityValue = "High detail";
  CallPhase callPhaseValue = CallPhase::Idle;
  std::optional<CallNotice> callNoticeValue;
  bool micMutedValue = false;
  bool peerMutedValue = false;
  bool canCallValue = false;
  std::optional<std::string> sharedFolderValue;
  bool recordingRequestedValue = false;
  bool peerRecordingValue = false;
  bool peerGuideVisibleValue = false;
  // The viewer's tools.
  int peerDisplayCountValue = 0;
  bool displaySwitchingValue = false;
  bool displayRequestSentValue = false;
  bool unattendedValue = false;
  bool peerViewOnlyValue = false;
  bool soundMutedValue = false;
  int unreadChatValue = 0;
  int incomingFileOffersValue = 0;
  bool canBrowseFoldersValue = false;
  // Starts as an empty JSON object, not as null, so code that looks up keys gets an object even
  // when the test set nothing.
  nlohmann::json diagnosticsValue = nlohmann::json::object();

  // Every panel operation called, as "name(argument)", in order.
  std::vector<std::string> calls;
  // An operation named here fails with the text.
  std::map<std::string, std::string> failures;

  // Everything is offered unless listed. Copying `kMissingFromProgram` into `missingFeatures`
  // gives a test the same set of areas as the program's own session.
  bool featureAvailable(SessionFeature feature) const override {
    for (SessionFeature missing : missingFeatures) {
      if (missing == feature) {
        return false;
      }
    }
    return true;
  }
  bool ready() const override { return readyValue; }
  bool codeExchange() const override { return codeExchangeValue; }
  bool codeConfirmed() const override { return codeConfirmedValue; }
  bool controlRequestPending() const override { return controlRequestPendingValue; }
  bool displayControllable() const override { return displayControllableValue; }
  bool displayRequestPending() const override { return displayRequestPendingValue; }
  bool displaySwitchAllowed() const override { return displaySwitchAllowedValue; }
  bool controlRequested() const override { return controlRequestedValue; }
  bool controlDeclined() const override { return controlDeclinedValue; }
  bool displayRequestDeclined() const override { return displayRequestDeclinedValue; }
  std::optional<std::string> displayNotice() const override { return displayNoticeValue; }
  bool agentFullControl() const override { return agentFullControlValue; }
  std::chrono::milliseconds agentFullTimeLeft() const override { return agentFullLeft; }
  bool agentModeUnconfirmed() const override { return agentModeUnconfirmedValue; }
  bool secretEntry() const override { return secretEntryValue; }
  std::vector<std::array<double, 2>> marks() const override { return marksValue; }
  int pictureWidth() const override { return pictureWidthValue; }
  std::optional<ConnectionQuality> linkQuality() const override { return linkQualityValue; }
  std::optional<LinkFigures> linkSample() const override { return linkSampleValue; }
  std::optional<double> roundTripMs() const override { return roundTripValue; }
  std::string requestedQuality() const override { return requestedQualityValue; }
  std::string effectiveQuality() const override { return effectiveQualityValue; }
  CallPhase callPhase() const override { return callPhaseValue; }
  std::optional<CallNotice> callNotice() const override { return callNoticeValue; }
  bool micMuted() const override { return micMutedValue; }
  bool peerMuted() const override { return peerMutedValue; }
  bool canCall() const override { return canCallValue; }
  std::optional<std::string> sharedFolder() const override { return sharedFolderValue; }
  bool recordingRequested() const override { return recordingRequestedValue; }
  bool peerRecording() const override { return peerRecordingValue; }
  bool peerGuideVisible() const override { return peerGuideVisibleValue; }

  // Returns nothing and does not pass through `step`, so an entry in `failures` has no effect on
  // it. The same holds for the other operations that call `record` directly.
  void offerControl() override { record("offerControl", ""); }
  // The pending flag stays set after the answer; a test that expects the request card to go away
  // clears it and notifies.
  quvo::async::Task<void> answerControlRequest(bool allow) override {
    return step("answerControlRequest", allow ? "true" : "false");
  }
  // Records the wish only; `controlValue` keeps its old value.
  quvo::async::Task<void> setControl(bool on) override {
    return step("setControl", on ? "true" : "false");
  }
  // Does not confirm anything by itself: `codeConfirmedValue` changes only when the test sets it.
  quvo::async::Task<void> confirmSharePeer() override { return step("confirmSharePeer", ""); }
  // `codeMismatchValue` is not touched, so the screen sees no mismatch until the test sets it.
  quvo::async::Task<void> reportCodeMismatch() override {
    return step("reportCodeMismatch", "");
  }
  quvo::async::Task<void> answerDisplayRequest(bool allow) override {
    return step("answerDisplayRequest", allow ? "true" : "false");
  }
  quvo::async::Task<void> allowDisplaySwitching(bool allow) override {
    return step("allowDisplaySwitching", allow ? "true" : "false");
  }
  // This and the next dismissal clear their flag silently, with no entry in `calls` and no
  // notification, so the flag itself is what a test checks.
  void dismissControlDeclined() override { controlDeclinedValue = false; }
  void dismissDisplayDeclined() override { displayRequestDeclinedValue = false; }
  // Unlike `requestQuality`, this leaves `requestedQualityValue` alone.
  quvo::async::Task<void> setQuality(std::string preset) override {
    return step("setQuality", preset);
  }
  // Empties the current marks but not `annotated`, which still lists all points ever drawn.
  void clearMarks() override {
    marksValue.clear();
    record("clearMarks", "");
  }
  quvo::async::Task<void> startCall() override { return step("startCall", ""); }
  quvo::async::Task<void> answerCall(bool accept) override {
    return step("answerCall", accept ? "true" : "false");
  }
  quvo::async::Task<void> hangUp() override { return step("hangUp", ""); }
  // The mute state itself does not change here, whereas `setSoundMuted` does update its field.
  void setMicMuted(bool muted) override { record("setMicMuted", muted ? "true" : "false"); }
  // Really removes the notice, so the next rebuild no longer finds it; the caller has to start
  // that rebuild, as nobody is notified.
  void dismissCallNotice() override {
    callNoticeValue.reset();
    record("dismissCallNotice", "");
  }
  void answerRecording(bool allow) override {
    record("answerRecording", allow ? "true" : "false");
  }
  void stopPeerRecording() override { record("stopPeerRecording", ""); }
  quvo::async::Task<void> setAgentMode() override { return step("setAgentMode", ""); }
  void setSecretEntry(bool on) override { record("setSecretEntry", on ? "true" : "false"); }
  // A missing path is recorded as "none", giving "publishFolder(none)". `sharedFolderValue` is not
  // updated.
  quvo::async::Task<void> publishFolder(std::optional<std::string> path) override {
    return step("publishFolder", path.value_or("none"));
  }
  // Repeats the record-then-fail rule of `step` by hand, because `step` cannot return a value.
  quvo::async::Task<nlohmann::json> mediaDiagnostics() override {
    calls.push_back("mediaDiagnostics()");
    if (failures.count("mediaDiagnostics") != 0) {
      throw std::runtime_error(failures.at("mediaDiagnostics"));
    }
    co_return diagnosticsValue;
  }
  int peerDisplayCount() const override { return peerDisplayCountValue; }
  bool displaySwitching() const override { return displaySwitchingValue; }
  bool displayRequestSent() const override { return displayRequestSentValue; }
  bool unattended() const override { return unattendedValue; }
  bool peerViewOnly() const override { return peerViewOnlyValue; }
  bool soundMuted() const override { return soundMutedValue; }
  int unreadChat() const override { return unreadChatValue; }
  int incomingFileOffers() const override { return incomingFileOffersValue; }
  bool canBrowseFolders() const override { return canBrowseFoldersValue; }
  void requestControl() override { record("requestControl", ""); }
  void requestDisplays() override { record("requestDisplays", ""); }
  // The index goes into the record as decimal text, for example "switchRemoteDisplay(2)", and is
  // not checked against `peerDisplayCountValue`.
  void switchRemoteDisplay(int index) override {
    record("switchRemoteDisplay", std::to_string(index));
  }
  // Takes effect at once in the requested quality, without a notification.
  void requestQuality(std::string preset) override {
    requestedQualityValue = preset;
    record("requestQuality", preset);
  }
  void setSoundMuted(bool muted) override {
    soundMutedValue = muted;
    record("setSoundMuted", muted ? "true" : "false");
  }
  void markChatRead() override {
    unreadChatValue = 0;
    record("markChatRead", "");
  }

 private:
  // Tests compare these texts exactly: an argument gives "setControl(true)", an empty one gives
  // "hangUp()" with the brackets kept.
  void record(const std::string &name, const std::string &argument) {
    calls.push_back(name + "(" + argument + ")");
  }
  // The texts are taken by value so that the coroutine owns them. The callers return the task at
  // once, and references to their temporary strings would be dangling if it ran on later.
  quvo::async::Task<void> step(std::string name, std::string argument) {
    record(name, argument);
    // Looked up by the bare name, so an entry for "answerCall" fails both accepting and declining,
    // and does so on every call until it is removed. The call is already recorded by now.
    if (failures.count(name) != 0) {
      throw std::runtime_error(failures.at(name));
    }
    co_return;
  }
};

}  // namespace quvo::app::testing
