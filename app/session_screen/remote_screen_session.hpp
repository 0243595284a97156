/*
 * Adapts one engine session to the interface that the session screen is written against, so the
 * screen's model depends on `ScreenSession` alone. Besides the shared pointer to the session it
 * holds one piece of state, the capture sources of the last listing. Reads are const and mostly
 * return copies, so a caller holds a snapshot and reads again after `changes()` notifies.
 * Operations that may have to wait return a task. Choosing a screen spans two calls: `screens()`
 * lists the sources, and `share()` takes one of those choices back.
 */
#pragma once
// The session screen's view of one engine session: each `ScreenSession` read or call goes to
// the `RemoteSession`, which this object keeps alive while the screen shows it.

#include <memory>
#include <vector>

#include "app/session_screen/screen_session.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::app {

// The forward declaration is enough because this header holds the session only through a
// `std::shared_ptr`. Code that looks inside the session needs its full definition.
class RemoteSession;

// A new pure virtual method in `ScreenSession` must also be overridden here, or this class turns
// abstract and can no longer be created. Copying is ruled out by the base class, whose copy
// operations are deleted.
class RemoteScreenSession final : public ScreenSession {
 public:
  // The pointer comes by value, so the caller may drop its own copy afterwards. `explicit` keeps a
  // session pointer from turning into an adapter unnoticed.
  explicit RemoteScreenSession(std::shared_ptr<RemoteSession> session);

  quvo::ui::ChangeNotifier &changes() override;
  bool hosting() const override;
  std::string status() const override;
  bool terminal() const override;
  bool consentPending() const override;
  bool approved() const override;
  bool connected() const override;
  // Because this is wall-clock time, an elapsed time needs the same clock: with 1,000,000 here and
  // 1,065,000 now, the session has run for 65 seconds.
  std::optional<std::int64_t> connectedAt() const override;
  std::optional<std::int64_t> reconnectDeadline() const override;
  // The return type has no empty state, so whether a deadline exists at all is read from
  // `reconnectDeadline()`.
  std::chrono::milliseconds reconnectTimeLeft() const override;
  std::optional<std::string> error() const override;
  // As no notification follows, a caller that shows the error has to refresh its own view.
  void clearError() override;
  bool codeMismatch() const override;
  bool control() const override;
  bool canSendInput() const override;
  bool canHoldHostModifiers() const override;
  bool hasPicture() const override;
  std::optional<std::string> peerName() const override;
  std::optional<std::string> requesterName() const override;
  std::optional<std::string> requesterWorkspace() const override;
  std::optional<std::string> requesterEmailDomain() const override;
  bool peerVerified() const override;
  std::optional<std::string> technicianName() const override;
  std::optional<std::string> technicianWorkspace() const override;
  std::optional<std::string> technicianEmailDomain() const override;
  std::optional<nlohmann::json> riskSignal() const override;
  std::optional<nlohmann::json> participant() const override;
  std::optional<std::string> sessionCode() const override;
  std::optional<std::string> passcode() const override;
  std::optional<std::int64_t> codeExpires() const override;
  std::string serverAddress() const override;
  std::optional<std::string> securityCode() const override;
  std::optional<int> selectedDisplay() const override;
  std::optional<int> peerDisplayRevision() const override;
  std::vector<std::string> peerDisplayNames() const override;
  int inputResetCount() const override;
  quvo::async::Task<void> end() override;
  // The string is taken by value, as in the other task methods: a task can suspend and go on after
  // the caller's argument is gone, when a reference would dangle.
  quvo::async::Task<void> approve(bool allow, std::string agentMode, int fullMinutes) override;
  void respondConsent(bool allow) override;
  void retryNow() override;
  void refreshSessionCapabilities() override;
  // Not const, because a listing replaces what `listed_` remembers for a later `share()`.
  quvo::async::Task<std::vector<ScreenChoice>> screens() override;
  quvo::async::Task<void> share(std::optional<ScreenChoice> source, bool audio) override;
  std::shared_ptr<quvo::webrtc::VideoRenderer> videoRenderer() const override;
  std::shared_ptr<quvo::webrtc::VideoRenderer> sharedRenderer() const override;
  int pictureHeight() const override;
  int pictureRotation() const override;
  bool canSendText() const override;
  bool hasHostModifierHolds() const override;
  std::optional<std::string> peerPlatform() const override;
  bool peerScrollTarget() const override;
  bool peerHorizontalScroll() const override;
  bool peerEditableFocus() const override;
  std::optional<std::string> peerScreen() const override;
  void send(const nlohmann::json &message) override;
  void annotate(double x, double y) override;
  quvo::async::Task<std::optional<nlohmann::json>> requestEditableFocus() override;
  bool featureAvailable(SessionFeature feature) const override;
  bool ready() const override;
  bool codeExchange() const override;
  bool codeConfirmed() const override;
  bool controlRequestPending() const override;
  bool displayControllable() const override;
  bool displayRequestPending() const override;
  bool displaySwitchAllowed() const override;
  bool controlRequested() const override;
  bool controlDeclined() const override;
  bool displayRequestDeclined() const override;
  std::optional<std::string> displayNotice() const override;
  bool agentFullControl() const override;
  std::chrono::milliseconds agentFullTimeLeft() const override;
  bool agentModeUnconfirmed() const override;
  bool secretEntry() const override;
  // Fractions keep a mark in place at any picture size: {0.5, 0.25} is pixel 960, 270 in a picture
  // of 1920 by 1080.
  std::vector<std::array<double, 2>> marks() const override;
  int pictureWidth() const override;
  std::optional<ConnectionQuality> linkQuality() const override;
  std::optional<LinkFigures> linkSample() const override;
  std::optional<double> roundTripMs() const override;
  std::string requestedQuality() const override;
  std::string effectiveQuality() const override;
  CallPhase callPhase() const override;
  std::optional<CallNotice> callNotice() const override;
  bool micMuted() const override;
  bool peerMuted() const override;
  bool canCall() const override;
  std::optional<std::string> sharedFolder() const override;
  bool recordingRequested() const override;
  bool peerRecording() const override;
  bool peerGuideVisible() const override;
  void offerControl() override;
  quvo::async::Task<void> answerControlRequest(bool allow) override;
  quvo::async::Task<void> setControl(bool on) override;
  quvo::async::Task<void> confirmSharePeer() override;
  quvo::async::Task<void> reportCodeMismatch() override;
  quvo::async::Task<void> answerDisplayRequest(bool allow) override;
  quvo::async::Task<void> allowDisplaySwitching(bool allow) override;
  void dismissControlDeclined() override;
  void dismissDisplayDeclined() override;
  quvo::async::Task<void> setQuality(std::string preset) override;
  void clearMarks() override;
  quvo::async::Task<void> startCall() override;
  quvo::async::Task<void> answerCall(bool accept) override;
  quvo::async::Task<void> hangUp() override;
  void setMicMuted(bool muted) override;
  void dismissCallNotice() override;
  void answerRecording(bool allow) override;
  void stopPeerRecording() override;
  quvo::async::Task<void> setAgentMode() override;
  void setSecretEntry(bool on) override;
  quvo::async::Task<void> publishFolder(std::optional<std::string> path) override;
  quvo::async::Task<nlohmann::json> mediaDiagnostics() override;
  int peerDisplayCount() const override;
  bool displaySwitching() const override;
  bool displayRequestSent() const override;
  bool unattended() const override;
  bool peerViewOnly() const override;
  bool soundMuted() const override;
  int unreadChat() const override;
  int incomingFileOffers() const override;
  bool canBrowseFolders() const override;
  // Returns no result: the wait shows in `controlRequested()`, and a refusal in
  // `controlDeclined()`.
  void requestControl() override;
  void requestDisplays() override;
  void switchRemoteDisplay(int index) override;
  void requestQuality(std::string preset) override;
  void setSoundMuted(bool muted) override;
  void markChatRead() override;

 private:
  // Declared before `listed_`, so on destruction the listed sources go first and this share of the
  // session is released last.
  std::shared_ptr<RemoteSession> session_;
  // The sources of the last listing, so a choice shares the capturer's own source.
  std::vector<quvo::webrtc::ScreenSource> listed_;
};

}  // namespace quvo::app
