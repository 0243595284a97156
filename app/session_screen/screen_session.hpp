#pragma once
// What the session screen reads and drives of one remote-support session.
//
// The screen observes the session it is given and never creates, replaces or disposes it.
// It holds it through this interface so that its model runs in tests against a scripted
// session; the program hands it the engine's session through `RemoteScreenSession`.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/session_types.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::webrtc {
class VideoRenderer;
}

namespace quvo::app {

// The areas of a session that may be missing from a build: the engine side of control,
// displays, calls, files, the clipboard, the shared folder and the agent, and the screen
// parts of the remote keyboard, the chat and files side panel and the problem report. The
// host's panel shows their tools as unavailable; the viewer's tool list leaves them out, so
// nothing is offered that nothing would carry out.
enum class SessionFeature {
  Control, Displays, Call, Files, Clipboard, Folder, Agent, Keyboard, Chat, Report
};

// The figures of the last statistics round of the media link, each possibly missing.
struct LinkFigures {
  std::optional<double> framesPerSecond;
  std::optional<double> packetLoss;  // a fraction, 0..1
  std::optional<double> availableBitrate;
  std::optional<std::string> limitation;
};

// One screen of this computer as the host may choose it.
struct ScreenChoice {
  std::string id;
  std::string name;
  // Tightly packed RGB bytes (width * 3 per row); empty when there is no thumbnail.
  std::vector<std::uint8_t> thumbnail;
  int thumbnailWidth = 0;
  int thumbnailHeight = 0;
};

class ScreenSession {
 public:
  ScreenSession() = default;
  ScreenSession(const ScreenSession &) = delete;
  ScreenSession &operator=(const ScreenSession &) = delete;
  virtual ~ScreenSession() = default;

  // Notifies after every change of the session's fields.
  [[nodiscard]] virtual quvo::ui::ChangeNotifier &changes() = 0;

  // ---- phase ----
  [[nodiscard]] virtual bool hosting() const = 0;
  [[nodiscard]] virtual std::string status() const = 0;
  [[nodiscard]] virtual bool terminal() const = 0;
  [[nodiscard]] virtual bool consentPending() const = 0;
  [[nodiscard]] virtual bool approved() const = 0;
  [[nodiscard]] virtual bool connected() const = 0;
  // Wall-clock milliseconds of the first peer connection.
  [[nodiscard]] virtual std::optional<std::int64_t> connectedAt() const = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> reconnectDeadline() const = 0;
  [[nodiscard]] virtual std::chrono::milliseconds reconnectTimeLeft() const = 0;
  [[nodiscard]] virtual std::optional<std::string> error() const = 0;
  // The user dismissed the failure: the session forgets it, without a notification.
  virtual void clearError() = 0;
  [[nodiscard]] virtual bool codeMismatch() const = 0;
  [[nodiscard]] virtual bool control() const = 0;
  [[nodiscard]] virtual bool canSendInput() const = 0;
  [[nodiscard]] virtual bool canHoldHostModifiers() const = 0;
  // The renderer has a source: a viewer receives a picture, a host shares a capture.
  [[nodiscard]] virtual bool hasPicture() const = 0;

  // ---- people and codes ----
  [[nodiscard]] virtual std::optional<std::string> peerName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> requesterName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> requesterWorkspace() const = 0;
  [[nodiscard]] virtual std::optional<std::string> requesterEmailDomain() const = 0;
  [[nodiscard]] virtual bool peerVerified() const = 0;
  [[nodiscard]] virtual std::optional<std::string> technicianName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> technicianWorkspace() const = 0;
  [[nodiscard]] virtual std::optional<std::string> technicianEmailDomain() const = 0;
  [[nodiscard]] virtual std::optional<nlohmann::json> riskSignal() const = 0;
  // The AI agent of the request as the server described it ("agent", "onBehalfOf",
  // "requestedMode"), or none for a person.
  [[nodiscard]] virtual std::optional<nlohmann::json> participant() const = 0;
  [[nodiscard]] virtual std::optional<std::string> sessionCode() const = 0;
  [[nodiscard]] virtual std::optional<std::string> passcode() const = 0;
  // Wall-clock milliseconds at which a technician's support code expires.
  [[nodiscard]] virtual std::optional<std::int64_t> codeExpires() const = 0;
  // The server address of the session's client.
  [[nodiscard]] virtual std::string serverAddress() const = 0;
  // The six-digit security code ("123 456") once both sides revealed.
  [[nodiscard]] virtual std::optional<std::string> securityCode() const = 0;

  // ---- displays and input, as the connection watch follows them ----
  [[nodiscard]] virtual std::optional<int> selectedDisplay() const = 0;
  [[nodiscard]] virtual std::optional<int> peerDisplayRevision() const = 0;
  [[nodiscard]] virtual std::vector<std::string> peerDisplayNames() const = 0;
  [[nodiscard]] virtual int inputResetCount() const = 0;
  // Viewer: how many displays the host announced; a switch or a request to see them is
  // under way.
  [[nodiscard]] virtual int peerDisplayCount() const = 0;
  [[nodiscard]] virtual bool displaySwitching() const = 0;
  [[nodiscard]] virtual bool displayRequestSent() const = 0;

  // ---- operations ----
  [[nodiscard]] virtual quvo::async::Task<void> end() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> approve(bool allow, std::string agentMode,
                                                        int fullMinutes) = 0;
  virtual void respondConsent(bool allow) = 0;
  virtual void retryNow() = 0;
  virtual void refreshSessionCapabilities() = 0;
  [[nodiscard]] virtual quvo::async::Task<std::vector<ScreenChoice>> screens() = 0;
  // Shares the chosen screen (none: the portal or the capturer chooses).
  [[nodiscard]] virtual quvo::async::Task<void> share(std::optional<ScreenChoice> source,
                                                      bool audio) = 0;
  // What this computer shares, for the host's own preview (none on a viewer).
  [[nodiscard]] virtual std::shared_ptr<quvo::webrtc::VideoRenderer> sharedRenderer() const = 0;

  // ---- the viewer's stage ----
  // The received picture's renderer (none on a host, or without a picture).
  [[nodiscard]] virtual std::shared_ptr<quvo::webrtc::VideoRenderer> videoRenderer() const = 0;
  // The picture's height and its rotation in degrees clockwise (0 before the first frame).
  [[nodiscard]] virtual int pictureHeight() const = 0;
  [[nodiscard]] virtual int pictureRotation() const = 0;
  [[nodiscard]] virtual bool canSendText() const = 0;
  // A host modifier is latched or asked for by the viewer.
  [[nodiscard]] virtual bool hasHostModifierHolds() const = 0;
  // The host's platform name ("windows", "macos", "linux", "android", "ios", ...).
  [[nodiscard]] virtual std::optional<std::string> peerPlatform() const = 0;
  [[nodiscard]] virtual bool peerScrollTarget() const = 0;
  [[nodiscard]] virtual bool peerHorizontalScroll() const = 0;
  [[nodiscard]] virtual bool peerEditableFocus() const = 0;
  // The host's screen as the viewer sees it: "waiting", "sharing", "stopped" or "suspended";
  // none while the picture flows.
  [[nodiscard]] virtual std::optional<std::string> peerScreen() const = 0;
  // One message on the session's data channel; dropped when the session cannot carry it.
  virtual void send(const nlohmann::json &message) = 0;
  // The viewer's own drawing point: kept in the marks and sent.
  virtual void annotate(double x, double y) = 0;
  // Asks the host which field has the focus after the last click; none when it cannot say.
  [[nodiscard]] virtual quvo::async::Task<std::optional<nlohmann::json>> requestEditableFocus() = 0;
  // ---- the host's live sharing panel and the notices over the stage ----
  [[nodiscard]] virtual bool featureAvailable(SessionFeature feature) const = 0;
  // The peer connection is connected and the main data channel is open.
  [[nodiscard]] virtual bool ready() const = 0;
  // The session compares security codes at all, and the host user confirmed they match.
  [[nodiscard]] virtual bool codeExchange() const = 0;
  [[nodiscard]] virtual bool codeConfirmed() const = 0;
  // Host: a control request waits for this user's answer; input can be mapped onto the
  // shared screen.
  [[nodiscard]] virtual bool controlRequestPending() const = 0;
  [[nodiscard]] virtual bool displayControllable() const = 0;
  // Host: the viewer asked to see the other screens; it may switch between them now.
  [[nodiscard]] virtual bool displayRequestPending() const = 0;
  [[nodiscard]] virtual bool displaySwitchAllowed() const = 0;
  // Viewer: a control request awaits the host's answer; the host refused control, or the
  // other screens; the host's answer about displays.
  [[nodiscard]] virtual bool controlRequested() const = 0;
  [[nodiscard]] virtual bool controlDeclined() const = 0;
  [[nodiscard]] virtual bool displayRequestDeclined() const = 0;
  [[nodiscard]] virtual std::optional<std::string> displayNotice() const = 0;
  // Host: the agent's full control and its time left, the unconfirmed return to
  // supervised, and secret entry.
  [[nodiscard]] virtual bool agentFullControl() const = 0;
  [[nodiscard]] virtual std::chrono::milliseconds agentFullTimeLeft() const = 0;
  [[nodiscard]] virtual bool agentModeUnconfirmed() const = 0;
  [[nodiscard]] virtual bool secretEntry() const = 0;
  // The drawing marks, [x, y] in fractions of the picture, oldest first.
  [[nodiscard]] virtual std::vector<std::array<double, 2>> marks() const = 0;
  // The renderer's picture width (0 before the first frame).
  [[nodiscard]] virtual int pictureWidth() const = 0;
  // Link quality: the worst recent rating (none counts as good), the last sample and the
  // last round trip in milliseconds.
  [[nodiscard]] virtual std::optional<ConnectionQuality> linkQuality() const = 0;
  [[nodiscard]] virtual std::optional<LinkFigures> linkSample() const = 0;
  [[nodiscard]] virtual std::optional<double> roundTripMs() const = 0;
  [[nodiscard]] virtual std::string requestedQuality() const = 0;
  [[nodiscard]] virtual std::string effectiveQuality() const = 0;
  // The voice call.
  [[nodiscard]] virtual CallPhase callPhase() const = 0;
  [[nodiscard]] virtual std::optional<CallNotice> callNotice() const = 0;
  [[nodiscard]] virtual bool micMuted() const = 0;
  [[nodiscard]] virtual bool peerMuted() const = 0;
  [[nodiscard]] virtual bool canCall() const = 0;
  // Host: the folder this computer shares.
  [[nodiscard]] virtual std::optional<std::string> sharedFolder() const = 0;
  // Recording: the host asks to record (viewer), the host records (viewer).
  [[nodiscard]] virtual bool recordingRequested() const = 0;
  [[nodiscard]] virtual bool peerRecording() const = 0;
  [[nodiscard]] virtual bool peerGuideVisible() const = 0;

  virtual void offerControl() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> answerControlRequest(bool allow) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> setControl(bool on) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> confirmSharePeer() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> reportCodeMismatch() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> answerDisplayRequest(bool allow) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> allowDisplaySwitching(bool allow) = 0;
  virtual void dismissControlDeclined() = 0;
  virtual void dismissDisplayDeclined() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> setQuality(std::string preset) = 0;
  // Empties the marks and tells the other side.
  virtual void clearMarks() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> startCall() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> answerCall(bool accept) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> hangUp() = 0;
  virtual void setMicMuted(bool muted) = 0;
  virtual void dismissCallNotice() = 0;
  virtual void answerRecording(bool allow) = 0;
  // Viewer: asks the host to stop its recording.
  virtual void stopPeerRecording() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> setAgentMode() = 0;
  virtual void setSecretEntry(bool on) = 0;
  // Shares the folder at the path, or stops sharing (none).
  [[nodiscard]] virtual quvo::async::Task<void> publishFolder(std::optional<std::string> path) = 0;
  // The connection figures for the connection details (the engine's diagnostics map).
  [[nodiscard]] virtual quvo::async::Task<nlohmann::json> mediaDiagnostics() = 0;

  // ---- the viewer's tools ----
  // An anytime-access session; the host shares view only.
  [[nodiscard]] virtual bool unattended() const = 0;
  [[nodiscard]] virtual bool peerViewOnly() const = 0;
  // The sound that comes with the remote screen is silenced.
  [[nodiscard]] virtual bool soundMuted() const = 0;
  // Chat messages not yet read, and incoming files waiting in state "offered".
  [[nodiscard]] virtual int unreadChat() const = 0;
  [[nodiscard]] virtual int incomingFileOffers() const = 0;
  [[nodiscard]] virtual bool canBrowseFolders() const = 0;
  // Each a single message; ignored when it does not apply (not ready, already asked, ...).
  virtual void requestControl() = 0;
  virtual void requestDisplays() = 0;
  virtual void switchRemoteDisplay(int index) = 0;
  // Viewer: asks the host for a quality preset and records it as requested.
  virtual void requestQuality(std::string preset) = 0;
  virtual void setSoundMuted(bool muted) = 0;
  virtual void markChatRead() = 0;
};

}  // namespace quvo::app
