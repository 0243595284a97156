#pragma once
// One remote-support session, on either side.
//
// The host shares this computer's screen and, once allowed, is controlled; the viewer
// watches and controls. The role is fixed at construction. A session becomes live through
// one of six entry points (`startHost`, `startSupport`, `join`, `claimSupport`, `attachAsk`,
// `attachUnattended`): a short conversation with the server that gives a session id and a
// signalling ticket, then the signalling socket, which carries the request, the approval,
// the peer connection's descriptions and candidates and the security-code messages. A lost
// socket is resumed with back-off inside the server's grace period.
//
// Lifecycle: built ("Preparing"), set up (a waiting status), approved, connected, ended
// (a terminal status; the public state keeps its last values for the end summary), disposed
// (no more notifications). The session owns everything it opens (socket, peer connection,
// data channel, capture, timers) and its clean-up closes all of it, every step even when an
// earlier one failed.
//
// Work is ordered on the one main loop: incoming signalling messages run one at a time in a
// serial chain ("ended" alone is handled at once), and generation counters drop the events of
// a socket or a control change that is no longer current. Always created through `create`:
// callbacks and running steps keep the object alive or find it gone through a weak pointer.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/once_step.hpp"
#include "app/session/session_quality.hpp"
#include "app/session/session_actions_link.hpp"
#include "app/session/session_agent_link.hpp"
#include "app/session/session_extension.hpp"
#include "app/session/session_extension_link.hpp"
#include "app/session/session_interactions.hpp"
#include "app/session/protocol_phase.hpp"
#include "app/session/session_types.hpp"
#include "app/session/session_verification.hpp"
#include "platform/async/ops.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/net/web_socket.hpp"
#include "platform/ui/change_notifier.hpp"
#include "platform/webrtc/data_channel.hpp"
#include "platform/webrtc/media_devices.hpp"
#include "platform/webrtc/media_stream.hpp"
#include "platform/webrtc/peer_connection.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::text {
class Random;
}

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class Api;
class SessionClipboard;

class RemoteSession : public quvo::ui::ChangeNotifier,
                      public std::enable_shared_from_this<RemoteSession> {
 public:
  // Options of hosting an anytime-access session; no start path of this build sets them.
  struct Options {
    bool lockOnEnd = true;
    bool privilegedHost = false;
    bool unattendedClipboard = false;
  };

  // What the session does to reach the outside world. Each is a replaceable function value;
  // an empty one gets its default at construction.
  struct Outside {
    // Opens the signalling socket at an address, no sub-protocols; `cancel` fires when the
    // session is cleaned up while an opening is still in flight.
    std::function<quvo::async::Task<quvo::net::WebSocketConnectResult>(
        std::string url, quvo::async::CancelToken cancel)>
        socketConnect;
    std::function<quvo::async::Task<quvo::webrtc::PeerPtr>(quvo::webrtc::Configuration)>
        peerFactory;
    std::function<quvo::async::Task<std::optional<std::string>>(std::string sourceId)>
        displayIdentity;
    std::function<quvo::webrtc::StreamPtr()> localStream;
    std::function<quvo::async::Task<std::vector<quvo::webrtc::ScreenSource>>()> screenList;
    std::function<quvo::async::Task<quvo::webrtc::StreamPtr>(quvo::webrtc::DisplayMediaOptions)>
        displayMedia;
    std::function<quvo::async::Task<quvo::webrtc::StreamPtr>()> microphone;
    // Milliseconds on one monotonic stopwatch shared by all sessions.
    std::function<std::int64_t()> uptime;
    // Wall-clock milliseconds since 1970 (by default the timers' wall clock).
    std::function<std::int64_t()> clock;
    // Readies the WebRTC facility before the first peer connection (GStreamer by default).
    std::function<void()> startMediaEngine;
    // This computer's text clipboard for the automatic exchange (default: the desktop's,
    // as `SessionPlatform` holds it).
    quvo::ui::TextClipboard *textClipboard = nullptr;
    quvo::async::Timers *timers = nullptr;  // default: the main loop's
    quvo::text::Random *random = nullptr;   // default: the secure source
  };

  // Status texts; the screen translates them through `localizedState`.
  static constexpr const char *kPreparing = "Preparing";
  static constexpr const char *kWaitingForRequest = "Waiting for a request";
  static constexpr const char *kWaitingForCustomer = "Waiting for the customer";
  static constexpr const char *kWaitingForYourAnswer = "Waiting for your answer";
  static constexpr const char *kWaitingForApproval = "Waiting for approval";
  static constexpr const char *kApprovalRequested = "Approval requested";
  static constexpr const char *kWaitingForTheirAnswer = "Waiting for their answer";
  static constexpr const char *kChooseScreen = "Choose a screen to share";
  static constexpr const char *kWaitingForHost = "Waiting for the host to share";
  static constexpr const char *kConnecting = "Connecting";
  static constexpr const char *kConnected = "Connected";
  static constexpr const char *kReconnecting = "Reconnecting";
  static constexpr const char *kEnded = "Ended";
  static constexpr const char *kDenied = "Denied";
  static constexpr const char *kExpired = "Expired";
  static constexpr const char *kInterrupted = "Interrupted";

  static constexpr quvo::async::Millis kOpenTimeLimit{10000};
  static constexpr quvo::async::Millis kPingPeriod{15000};
  static constexpr quvo::async::Millis kPingAnswerLimit{30000};
  static constexpr quvo::async::Millis kProbeAnswerLimit{5000};
  static constexpr quvo::async::Millis kResumeReadyLimit{10000};
  static constexpr quvo::async::Millis kPeerEndLimit{750};
  static constexpr quvo::async::Millis kSetupWaitLimit{10000};
  // The grace period a server may ask for is held to this range, so a broken or hostile
  // value neither ends the session on the first blip nor keeps a lost one forever.
  static constexpr int kMinGraceSeconds = 5;
  static constexpr int kMaxGraceSeconds = 3600;
  static constexpr std::int64_t kDefaultMaxFileBytes = 10737418240;
  static constexpr std::size_t kMaxPendingCandidates = 100;
  // Signalling messages above this many bytes are refused unread; the service closes on
  // anything bigger that a client sends.
  static constexpr std::size_t kMaxSignalBytes = 1024 * 1024;
  // Received text on "quvo" above this many UTF-16 units is not decoded.
  static constexpr std::size_t kMaxMessageUnits = 40000;
  // Backlog of the data chain at which pointer moves and annotation points are shed, and at
  // which everything is.
  static constexpr int kSheddingBacklog = 256;
  static constexpr int kFullBacklog = 2048;
  // Nesting deeper than this in a received message is refused before anything reads it.
  static constexpr int kMaxMessageDepth = 32;
  static constexpr std::size_t kMaxChatUnits = 2000;
  static constexpr std::size_t kMaxChatEntries = 500;
  static constexpr std::size_t kMaxMarks = 300;
  static constexpr quvo::async::Millis kStatsPeriod{3000};
  static constexpr quvo::async::Millis kReconnectInputPause{750};
  static constexpr int kThumbnailWidth = 320;
  static constexpr int kThumbnailHeight = 180;

  struct ChatEntry {
    std::string text;
    bool mine = false;
    std::int64_t at = 0;  // wall-clock ms
  };

  // What `share` captures: the source the user picked (none: the whole screen), its frame
  // rate, audio, and the permission check asked before and after the capture.
  struct ShareOptions {
    std::function<quvo::async::Task<std::optional<bool>>()> allowCapture;
    bool audio = false;
    int fps = 30;
    std::optional<quvo::webrtc::ScreenSource> source;
  };

  [[nodiscard]] static std::shared_ptr<RemoteSession> create(Api &api, bool hosting);
  [[nodiscard]] static std::shared_ptr<RemoteSession> create(Api &api, bool hosting,
                                                             Options options, Outside outside);
  ~RemoteSession() override;

  // ---- entry points ----
  [[nodiscard]] quvo::async::Task<void> startHost(std::string deviceId);
  [[nodiscard]] quvo::async::Task<void> startSupport(std::string deviceId);
  [[nodiscard]] quvo::async::Task<void> join(std::string code, std::string passcode,
                                             std::string name);
  [[nodiscard]] quvo::async::Task<void> claimSupport(std::string code, std::string name);
  [[nodiscard]] quvo::async::Task<void> attachAsk(nlohmann::json ask,
                                                  std::optional<std::string> deviceId = {});
  [[nodiscard]] quvo::async::Task<void> attachUnattended(nlohmann::json grant,
                                                         bool waitForViewerReady = false);

  // ---- approval, consent and the smaller server calls ----
  [[nodiscard]] quvo::async::Task<void> approve(bool allow, std::string agentMode = "supervised",
                                                int fullMinutes = 15);
  void respondConsent(bool allow);
  [[nodiscard]] quvo::async::Task<void> saveNote(std::string note);
  [[nodiscard]] bool canAddNote() const;
  [[nodiscard]] quvo::async::Task<void> report(std::string contact, std::string details,
                                               std::string reason);
  [[nodiscard]] quvo::async::Task<void> blockPeer();

  // ---- security code ----
  [[nodiscard]] quvo::async::Task<void> confirmSharePeer();
  [[nodiscard]] quvo::async::Task<void> reportCodeMismatch();

  // ---- screen capture and quality ----
  // The screens of this computer, each with a 320 x 180 thumbnail.
  [[nodiscard]] quvo::async::Task<std::vector<quvo::webrtc::ScreenSource>> screens();
  // Starts or switches the host's capture.
  [[nodiscard]] quvo::async::Task<void> share(ShareOptions options);
  [[nodiscard]] quvo::async::Task<void> setQuality(std::string preset);
  void requestQuality(std::string preset);
  // Statistics for the connection-details dialog.
  [[nodiscard]] quvo::async::Task<nlohmann::json> mediaDiagnostics();

  // ---- data channel, chat and marks ----
  // Sends one message on "quvo" through the gates; never fails to the caller.
  void send(const nlohmann::json &message);
  // One received text message on "quvo".
  void receiveMessage(const std::string &text);
  // Sends one chat message; true when it left (only then is it shown as sent).
  bool message(const std::string &text);
  void markChatRead();
  // The viewer's own annotation point, kept and sent.
  void annotate(double x, double y);
  void clearMarks();

  // ---- session actions (the session screen) ----
  // The kind and place of the field that the viewer's last click or Tab focused on the host,
  // or nothing: no such input, no ability, or no answer within 1200 ms.
  [[nodiscard]] quvo::async::Task<std::optional<nlohmann::json>> requestEditableFocus() {
    return _actions->requestFocus();
  }
  // Re-reads the session capabilities (clipboard, focus and scroll abilities) on both sides.
  [[nodiscard]] quvo::async::Task<void> refreshSessionCapabilities() {
    return _actions->refresh();
  }
  [[nodiscard]] const SessionInteractions &actions() const { return *_actions; }

  // ---- clipboard ----
  // The automatic plain-text exchange: the user's switch, directions and the one-time send.
  [[nodiscard]] SessionClipboard &clipboardSync() { return *clipboard_; }
  [[nodiscard]] const SessionClipboard &clipboardSync() const { return *clipboard_; }
  // Viewer: one explicit copy from the host's focused field, or paste of this computer's
  // clipboard item to the host; each answers its result code ("unavailable" when it cannot
  // start). `clipboardActionMessage` gives the text shown for a code.
  [[nodiscard]] quvo::async::Task<std::string> copyToDevice();
  [[nodiscard]] quvo::async::Task<std::string> pasteToHost();
  // Viewer: presses the host's paste shortcut as ordinary input ("shortcutSent").
  [[nodiscard]] quvo::async::Task<std::string> pasteOnHost();
  // Viewer: writes a copied item that could not be written at once (kept 25 s).
  [[nodiscard]] quvo::async::Task<std::string> applyReceivedClipboardItem();
  [[nodiscard]] bool canCopyToDevice() const;
  [[nodiscard]] bool canPasteToHost() const;
  [[nodiscard]] bool canPasteOnHost() const;
  [[nodiscard]] bool hasReceivedClipboardItem() const;
  // An action runs, or a received item is being written to this computer's clipboard.
  [[nodiscard]] bool clipboardActionBusy() const;
  [[nodiscard]] static std::string clipboardActionMessage(bool arabic, std::string_view code);

  // ---- remote input (viewer) ----
  // The viewer may send input now: ready, granted control, no display switch under way and
  // a host screen that is not view-only.
  [[nodiscard]] bool canSendInput() const;
  // Input, and the host types text.
  [[nodiscard]] bool canSendText() const;
  // One chord message when the host takes chords, else presses in order and releases in
  // reverse order; nothing for an invalid chord or while input cannot be sent.
  void sendKeyChord(const std::vector<std::string> &keys);
  // True when the text left; false (nothing sent) for text the host would refuse.
  bool sendText(const std::string &text);
  // Ctrl + Alt + Del on a host that offers it.
  void sendSecureAttention();
  // Modifier keys the viewer latches on hosts that hold them across messages.
  [[nodiscard]] bool canHoldHostModifiers() const;
  [[nodiscard]] bool isHostModifierHeld(const std::string &key) const;
  [[nodiscard]] bool hasHostModifierHolds() const;
  void toggleHostModifier(const std::string &key);
  void releaseHostModifiers();
  // Raised when the host asks the viewer to reset its own key and touch state.
  [[nodiscard]] int inputResetCount() const { return inputResetCount_; }

  // ---- signalling ----
  void retryNow();
  [[nodiscard]] quvo::async::Millis reconnectTimeLeft() const;

  // ---- end ----
  // Ends the session once; every call gives the same outcome (the clean-up's).
  [[nodiscard]] quvo::async::Task<void> end();
  // Marks the session disposed, ends it, drops every listener; a second call does nothing.
  void dispose();
  void discardRecording();

  // ---- public state: set-up and identity ----
  [[nodiscard]] Api &api() const { return api_; }
  [[nodiscard]] bool hosting() const { return hosting_; }
  [[nodiscard]] const std::optional<std::string> &sessionId() const { return sessionId_; }
  [[nodiscard]] const std::optional<std::string> &sessionCode() const { return sessionCode_; }
  [[nodiscard]] const std::optional<std::string> &passcode() const { return passcode_; }
  [[nodiscard]] const std::optional<std::string> &ticket() const { return ticket_; }
  [[nodiscard]] std::optional<std::int64_t> codeExpires() const { return codeExpires_; }
  [[nodiscard]] const std::optional<std::string> &deviceId() const { return deviceId_; }
  [[nodiscard]] const std::optional<std::string> &joinCode() const { return joinCode_; }
  [[nodiscard]] const std::optional<std::string> &peerName() const { return peerName_; }
  [[nodiscard]] const std::optional<std::string> &requesterName() const { return requesterName_; }
  [[nodiscard]] bool peerVerified() const { return peerVerified_; }
  [[nodiscard]] const std::optional<std::string> &requesterWorkspace() const {
    return requesterWorkspace_;
  }
  [[nodiscard]] const std::optional<std::string> &requesterEmailDomain() const {
    return requesterEmailDomain_;
  }
  [[nodiscard]] bool consentPending() const {
    return decision_ == LocalDecision::ConsentAsked;
  }
  [[nodiscard]] const std::optional<std::string> &technicianName() const {
    return technicianName_;
  }
  [[nodiscard]] const std::optional<std::string> &technicianWorkspace() const {
    return technicianWorkspace_;
  }
  [[nodiscard]] const std::optional<std::string> &technicianEmailDomain() const {
    return technicianEmailDomain_;
  }
  [[nodiscard]] const std::optional<nlohmann::json> &riskSignal() const { return riskSignal_; }
  // The AI agent that asked for the session, as the server described it (names cleaned).
  [[nodiscard]] std::optional<nlohmann::json> participant() const;
  [[nodiscard]] bool unattended() const { return unattended_; }
  [[nodiscard]] bool preview() const { return preview_; }
  [[nodiscard]] bool unattendedControl() const { return unattendedControl_; }
  [[nodiscard]] std::int64_t maxFileBytes() const { return maxFileBytes_; }
  [[nodiscard]] const std::shared_ptr<quvo::webrtc::VideoRenderer> &renderer() const {
    return renderer_;
  }

  // ---- public state: progress and errors ----
  [[nodiscard]] const std::string &status() const { return status_; }
  // The protocol phase; `status` is its text for the screen.
  [[nodiscard]] ProtocolPhase phase() const { return phase_; }
  [[nodiscard]] bool terminal() const;
  [[nodiscard]] bool ready() const;
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  // The screen forgets a failure the user dismissed; listeners are not told, as nothing they
  // show of the session changed.
  void clearError() { error_.reset(); }
  // Approved: in the phase now, or, once ended, before the end.
  [[nodiscard]] bool approved() const;
  [[nodiscard]] bool connected() const { return phase_ == ProtocolPhase::Connected; }
  [[nodiscard]] std::optional<std::int64_t> connectedAt() const { return connectedAt_; }
  [[nodiscard]] std::optional<std::int64_t> reconnectDeadline() const {
    return reconnectDeadline_;
  }
  [[nodiscard]] bool codeMismatch() const { return codeMismatch_; }
  [[nodiscard]] const SessionVerification *verification() const { return verification_.get(); }

  // ---- control and displays ----
  // Host: grants or revokes control; a revoke also ends a display switch's claim on it.
  [[nodiscard]] quvo::async::Task<void> setControl(bool enabled);
  // Host: grants control at once when the code is confirmed, else shows the request card.
  // A failed grant becomes `error`; the task itself never fails.
  [[nodiscard]] quvo::async::Task<void> offerControl();
  // Host: the answer to a control request; allowing confirms the security code first.
  [[nodiscard]] quvo::async::Task<void> answerControlRequest(bool allow);
  // Viewer: asks the host for control.
  void requestControl();
  // Host: offers this computer's displays for switching, or withdraws them.
  [[nodiscard]] quvo::async::Task<void> allowDisplaySwitching(bool enable);
  [[nodiscard]] quvo::async::Task<void> answerDisplayRequest(bool allow);
  // Viewer: asks the host to offer its displays, and to share another one.
  void requestDisplays();
  void switchRemoteDisplay(int index);

  // ---- the AI agent (host) ----
  [[nodiscard]] SessionAgent &agent() const { return *agent_; }
  [[nodiscard]] bool agentFullControl() const;
  [[nodiscard]] std::chrono::milliseconds agentFullTimeLeft() const;
  [[nodiscard]] bool agentModeUnconfirmed() const;
  [[nodiscard]] bool agentLeaseLive() const;
  [[nodiscard]] bool agentCapable() const;
  [[nodiscard]] bool secretEntry() const;
  // Returns the agent to supervised now and tells the server.
  [[nodiscard]] quvo::async::Task<void> setAgentMode();
  // The host user types a secret: capture and the agent's observations pause.
  void setSecretEntry(bool on);

  // ---- public state: control and displays ----
  [[nodiscard]] bool control() const { return control_; }
  [[nodiscard]] bool desiredControl() const { return desiredControl_; }
  [[nodiscard]] std::uint64_t controlGeneration() const { return controlGeneration_; }
  [[nodiscard]] std::uint64_t controlEpoch() const { return controlEpoch_; }
  [[nodiscard]] int permissionStrikes() const { return permissionStrikes_; }
  // Host: the offered displays, in the order announced: source id to display identity, and
  // the same source ids to the capture source's name.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>> &displays() const {
    return displays_;
  }
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>> &displayNames() const {
    return displayNames_;
  }
  [[nodiscard]] std::uint64_t displayRevision() const { return displayRevision_; }
  [[nodiscard]] bool displayCountAnnounced() const { return displayCountAnnounced_; }
  [[nodiscard]] int displaySelectCount() const { return displaySelectCount_; }
  [[nodiscard]] bool controlBeforeSwitch() const { return controlBeforeSwitch_; }
  [[nodiscard]] bool controlRequestPending() const { return controlRequestPending_; }
  [[nodiscard]] bool controlRequested() const { return controlRequested_; }
  [[nodiscard]] bool controlDeclined() const { return controlDeclined_; }
  // The viewer closed the notice of a refusal; listeners are not told (the screen rebuilds).
  void dismissControlDeclined() { controlDeclined_ = false; }
  void dismissDisplayDeclined() { displayRequestDeclined_ = false; }
  [[nodiscard]] bool captureControllable() const { return captureControllable_; }
  [[nodiscard]] bool displaySwitchAllowed() const { return displays_.size() >= 2; }
  [[nodiscard]] bool displayRequestPending() const { return displayRequestPending_; }
  [[nodiscard]] int peerDisplayCount() const { return peerDisplayCount_; }
  [[nodiscard]] const std::vector<std::string> &peerDisplayNames() const {
    return peerDisplayNames_;
  }
  [[nodiscard]] std::optional<int> peerDisplayRevision() const { return peerDisplayRevision_; }
  [[nodiscard]] std::optional<int> selectedDisplay() const { return selectedDisplay_; }
  [[nodiscard]] bool displaySwitching() const { return displaySwitching_; }
  [[nodiscard]] bool displayRequestSent() const { return displayRequestSent_; }
  [[nodiscard]] bool displayRequestDeclined() const { return displayRequestDeclined_; }
  [[nodiscard]] const std::optional<std::string> &hostNotice() const { return hostNotice_; }

  // ---- public state: peer, media and voice ----
  [[nodiscard]] const quvo::webrtc::StreamPtr &captureStream() const { return captureStream_; }
  [[nodiscard]] bool peerViewOnly() const { return peerViewOnly_; }
  [[nodiscard]] const std::string &requestedQuality() const { return requestedQuality_; }
  [[nodiscard]] const std::string &effectiveQuality() const { return effectiveQuality_; }
  [[nodiscard]] CallPhase callPhase() const { return callPhase_; }
  [[nodiscard]] std::optional<CallNotice> callNotice() const { return callNotice_; }
  [[nodiscard]] bool micMuted() const { return micMuted_; }
  [[nodiscard]] bool peerMuted() const { return peerMuted_; }
  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] bool peerRecording() const { return peerRecording_; }
  [[nodiscard]] bool recordingRequested() const { return recordingRequested_; }
  [[nodiscard]] const std::optional<std::vector<std::uint8_t>> &recordingBytes() const {
    return recordingBytes_;
  }
  [[nodiscard]] bool soundMuted() const { return soundMuted_; }
  // Silences or restores the sound that comes with the shown screen; a call is not affected.
  void setSoundMuted(bool muted);
  [[nodiscard]] bool locksOnEnd() const { return false; }
  [[nodiscard]] bool sharingThroughExtension() const { return false; }
  [[nodiscard]] bool peerPrivacyOn() const { return peerPrivacyOn_; }
  [[nodiscard]] bool peerPrivacySupported() const { return peerPrivacySupported_; }
  [[nodiscard]] const std::optional<std::string> &captureSourceId() const {
    return captureSourceId_;
  }
  [[nodiscard]] bool captureAudio() const { return captureAudio_; }
  [[nodiscard]] int captureFrameRate() const { return captureFrameRate_; }
  [[nodiscard]] bool shareInProgress() const { return shareInProgress_; }
  [[nodiscard]] std::uint64_t layoutRevision() const { return layoutRevision_; }
  [[nodiscard]] const QualityGovernor &governor() const { return governor_; }
  [[nodiscard]] const std::optional<LinkSample> &linkSample() const { return linkSample_; }
  [[nodiscard]] std::optional<double> roundTripMs() const { return roundTripMs_; }
  [[nodiscard]] const std::vector<ConnectionQuality> &recentRatings() const {
    return recentRatings_;
  }
  [[nodiscard]] std::optional<ConnectionQuality> linkQuality() const { return linkQuality_; }

  // ---- public state: data channel, chat, host capabilities ----
  [[nodiscard]] const quvo::webrtc::DataChannelPtr &dataChannel() const { return dataChannel_; }
  [[nodiscard]] int pendingPackets() const { return pendingPackets_; }
  [[nodiscard]] const std::vector<ChatEntry> &chat() const { return chat_; }
  [[nodiscard]] int unreadChat() const { return unreadChat_; }
  [[nodiscard]] const std::vector<std::array<double, 2>> &marks() const { return marks_; }
  [[nodiscard]] const std::optional<std::string> &peerPlatform() const { return peerPlatform_; }
  [[nodiscard]] std::optional<bool> peerText() const { return peerText_; }
  [[nodiscard]] bool peerKeyChords() const { return peerKeyChords_; }
  [[nodiscard]] bool peerSecureAttention() const { return peerSecureAttention_; }
  [[nodiscard]] bool peerFolderAccess() const { return peerFolderAccess_; }
  [[nodiscard]] bool peerGuideVisible() const { return peerGuideVisible_; }
  [[nodiscard]] bool peerHostModifierHold() const { return peerHostModifierHold_; }
  [[nodiscard]] bool peerHorizontalScroll() const;
  [[nodiscard]] bool peerScrollTarget() const;
  [[nodiscard]] bool peerEditableFocus() const;
  // Host: the viewer announced that it speaks the session actions.
  [[nodiscard]] bool peerSessionActions() const { return _actions->peerSessionActions(); }

  // ---- lifecycle and signalling state (no screen reads these) ----
  [[nodiscard]] bool ended() const { return phase_ == ProtocolPhase::Ended; }
  [[nodiscard]] bool disposed() const { return disposed_; }
  [[nodiscard]] bool mediaEngineReady() const { return mediaEngineReady_; }
  [[nodiscard]] bool rendererReady() const { return rendererReady_; }
  [[nodiscard]] const std::optional<std::string> &resumeToken() const { return resumeToken_; }
  [[nodiscard]] int graceSeconds() const { return graceSeconds_; }
  // The signalling socket was lost and is being resumed.
  [[nodiscard]] bool reconnecting() const { return signalling_ != SignallingState::Up; }
  [[nodiscard]] SignallingState signallingState() const { return signalling_; }
  // The main peer connection was lost and heals.
  [[nodiscard]] bool peerReconnecting() const { return phase_ == ProtocolPhase::Reconnecting; }
  [[nodiscard]] bool peerAway() const { return peerAway_; }
  [[nodiscard]] int retryAttempt() const { return retryAttempt_; }
  [[nodiscard]] std::uint64_t socketGeneration() const { return socketGeneration_; }
  [[nodiscard]] const nlohmann::json &iceServers() const { return iceServers_; }
  [[nodiscard]] const quvo::webrtc::PeerPtr &peerConnection() const { return peerConnection_; }
  [[nodiscard]] bool localApproval() const {
    return decision_ == LocalDecision::Approved || decision_ == LocalDecision::Consented;
  }
  [[nodiscard]] LocalDecision localDecision() const { return decision_; }
  [[nodiscard]] int decisionCount() const;
  [[nodiscard]] bool offering() const { return offering_; }
  [[nodiscard]] bool awaitingAnswer() const { return awaitingAnswer_; }
  [[nodiscard]] bool remoteDescriptionSet() const { return remoteDescriptionSet_; }
  [[nodiscard]] bool renegotiationPending() const { return renegotiationPending_; }
  [[nodiscard]] int offerGeneration() const { return offerGeneration_; }
  [[nodiscard]] const std::vector<quvo::webrtc::IceCandidate> &pendingCandidates() const {
    return pendingCandidates_;
  }
  [[nodiscard]] int iceRetryAttempt() const { return iceRetryAttempt_; }
  [[nodiscard]] bool iceRetryScheduled() const { return iceRetryTimer_.active(); }
  [[nodiscard]] std::int64_t inputPauseUntil() const { return inputPauseUntil_; }

  // ---- features ----
  // Makes a feature of this session (its class derives from `SessionExtension` and takes the
  // session's link first) and keeps it until the session object goes. Features hear the
  // session's events in the order they were attached. The session attaches its own at
  // construction; tests may attach one of theirs before the session starts.
  template <typename Feature, typename... Args>
  Feature &attach(Args &&...args) {
    auto feature = std::make_unique<Feature>(extensionLink_, std::forward<Args>(args)...);
    Feature &out = *feature;
    extensions_.push_back(std::move(feature));
    return out;
  }

  // ---- for the parts of the engine that end the session ----
  // The service, the socket or the peer ended the session: "denied", "expired" and
  // "interrupted" give their status, anything else "Ended".
  void _endFromService(std::optional<std::string> reason);
  // The peer's "session.end" on the data channel (consumed in every case).
  void _peerSessionEnd();
  // Sends one signalling message; dropped once ended or disposed, or without a socket.
  void signal(const nlohmann::json &message);
  // The main peer connection's state: connected, or lost and healing inside the grace period.
  void handleConnectionState(quvo::webrtc::PeerConnectionState state);
  // Heals a lost peer connection after signalling is back or the peer is present again.
  void _recoverMedia();
  // Whether a received audio track belongs to the voice call.
  [[nodiscard]] bool _isCallAudio(const std::vector<quvo::webrtc::StreamPtr> &streams) const;

 private:
  friend class SessionActionsLink;
  friend class SessionExtensionLink;
  friend class SessionAgentLink;
  struct Passkey {};

 public:
  RemoteSession(Passkey, Api &api, bool hosting, Options options, Outside outside);

 private:
  // set-up
  quvo::async::Task<void> _initialise();
  void _beginVerification();
  quvo::async::Task<void> _connect();
  quvo::async::Task<void> openSignalling();
  nlohmann::json _clientReport() const;
  quvo::async::Task<void> _loadRiskSignal();

  // socket
  quvo::async::Task<void> _openSocket(nlohmann::json first);
  void _onSocketText(std::uint64_t generation, const std::string &text);
  void _onSocketError(std::uint64_t generation);
  void _socketClosed(std::uint64_t generation, int code, const std::string &reason);
  static quvo::async::Task<void> _chainStep(std::weak_ptr<RemoteSession> weak,
                                            std::uint64_t generation, nlohmann::json message);
  quvo::async::Task<void> _signal(nlohmann::json message);
  void _expectAnswer(quvo::async::Millis limit);
  void _probeSocket();
  void _abandonSocket();
  void _loseSignalling();
  void _startReconnectClock();
  void _settleReconnect();
  void _scheduleSocketRetry();
  quvo::async::Task<void> _resumeSocket();
  void _signallingBack(const nlohmann::json &message);
  void _useGraceSeconds(const nlohmann::json &message);
  void _dropSocket();

  // messages
  void _onReady(const nlohmann::json &message);
  void _onRequest(const nlohmann::json &message);
  void _onApproved(const nlohmann::json &message);
  quvo::async::Task<void> _onOffer(nlohmann::json message);
  quvo::async::Task<void> _onAnswer(nlohmann::json message);
  void _onIce(const nlohmann::json &message);
  void _onVerify(const nlohmann::json &message);

  // peer connection
  [[nodiscard]] quvo::webrtc::Configuration _peerConfiguration() const;
  void _useIceServers(const nlohmann::json &list);
  quvo::async::Task<void> _makePeer();
  quvo::async::Task<void> _flushCandidates();
  void _incomingChannel(quvo::webrtc::DataChannelPtr channel);
  quvo::async::Task<void> _offer();
  quvo::async::Task<void> _renegotiate(bool iceRestart = false);
  quvo::async::Task<void> _renegotiateReportingFailure(bool iceRestart);
  quvo::async::Task<void> _addCandidate(quvo::webrtc::IceCandidate candidate);
  void _scheduleIceRetry();
  quvo::async::Task<void> _iceRetryFired();
  quvo::async::Task<void> _restartIce();
  void _askForOffer();
  quvo::async::Task<void> _onRenegotiate();
  void _onTrack(const quvo::webrtc::TrackEvent &event);
  void _applyCallAudio();
  void _applyScreenSound();
  void _startStatsTimer();
  quvo::async::Task<void> _statsTick();

  // capture and quality
  quvo::async::Task<void> _share(ShareOptions options);
  void layoutChanged();
  quvo::async::Task<void> _publishCapture(quvo::webrtc::StreamPtr stream);
  quvo::async::Task<void> _publishStep(quvo::webrtc::StreamPtr stream);
  quvo::async::Task<void> _applyQuality(std::string preset);
  void _announceQuality();
  quvo::async::Task<void> _measure(quvo::webrtc::StatsReports statistics);

  // data channel
  void _bindData(quvo::webrtc::DataChannelPtr channel);
  [[nodiscard]] bool _sendAllowed(const nlohmann::json &message) const;
  [[nodiscard]] bool _sendChecked(const nlohmann::json &message);
  [[nodiscard]] bool _roomFor(const nlohmann::json &message) const;
  bool _receivePeerEnd(const nlohmann::json &message);
  [[nodiscard]] bool _sendText(const std::string &text);
  static quvo::async::Task<void> _dataStep(std::weak_ptr<RemoteSession> weak,
                                           const quvo::webrtc::DataChannel *channel,
                                           std::uint64_t generation, nlohmann::json message);
  quvo::async::Task<void> _packet(nlohmann::json message);
  void _refuse(const nlohmann::json &message, const char *reason);

  // remote input
  quvo::async::Task<void> _onInput(nlohmann::json message);
  quvo::async::Task<void> _onInputRelease();
  quvo::async::Task<bool> _inputChord(std::vector<std::string> keys);
  // Lets go of every key and button remote input holds; host-channel refusals are ignored.
  quvo::async::Task<void> _releaseAllInput();
  // The host let go of all remote input: what was recorded as held is gone.
  void _inputReleased();
  // Viewer: an outgoing "input" bound to the latched modifiers (a copy), else the message.
  [[nodiscard]] nlohmann::json _boundToHolds(const nlohmann::json &message) const;
  void _onHoldResult(const nlohmann::json &message);
  void _clearHostModifiers(bool sendRelease);
  void _sendHold(bool withKeys);
  [[nodiscard]] std::optional<std::int64_t> _holdEpoch() const;

  // messages and announcements
  // Clipboard messages toward the peer: an agent on this host sees text only in full control.
  void _sendClipboard(const nlohmann::json &message);
  void _announceTools();
  quvo::async::Task<void> _announceNativeTools();
  void _announceCapabilities();
  void _announceFolder();
  void _onInputCapabilities(const nlohmann::json &message);
  void _onChat(const nlohmann::json &message);
  void _onAnnotation(const nlohmann::json &message);
  void _onQualityState(const nlohmann::json &message);

  // security code
  void _sendNonce();
  void _repeatVerification();
  quvo::async::Task<void> _verificationFailed(std::string message);

  // end
  quvo::async::Task<void> _end();
  quvo::async::Task<void> _requestSessionEnd();
  quvo::async::Task<void> _sendPeerEnd();
  [[nodiscard]] bool _canExchangeSessionEnd() const;
  void _markEnded(const std::string &status);
  quvo::async::Task<void> _cleanup();
  quvo::async::Task<void> _cleanupResources();
  quvo::async::Task<void> _cleanupReportingFailure();
  quvo::async::Task<void> _endReportingFailure();

  // state helpers
  // The session has ended: every socket, peer and timer event is ignored from here.
  [[nodiscard]] bool _over() const { return phase_ == ProtocolPhase::Ended; }
  // Moves to another phase, logs it once (old -> new) and tells the features.
  void _enterPhase(ProtocolPhase next);
  // Whether a received signalling message is taken in this phase; a refusal is logged.
  [[nodiscard]] bool _admitSignal(const std::string &type, const nlohmann::json &message) const;
  // Whether a received data-channel message is handled in this phase, or the reason it is
  // refused ("CONTROL_OFF"), or dropped silently (empty reason).
  [[nodiscard]] std::optional<std::string> _packetRefusal(const std::string &type,
                                                          const nlohmann::json &message) const;
  // Types handled once approved, without waiting for the connection.
  [[nodiscard]] bool _takenEarly(const std::string &type) const;
  // The feature that handles a received data-channel type, or none.
  [[nodiscard]] SessionExtension *_extensionFor(const std::string &type) const;
  // A data channel of a feature's own on the main peer connection.
  [[nodiscard]] quvo::webrtc::DataChannelPtr _openExtensionChannel(const std::string &label);
  quvo::async::Task<void> _closeExtensions(std::exception_ptr &firstFailure);
  void _notify();
  void _fail(std::exception_ptr error);
  void _fail(const std::string &text);
  void _setStatus(const std::string &status);
  void _invalidateActions();

  // control and displays
  // Stores `control`, passing a change on to the session actions.
  void _storeControl(bool enabled);
  // The serialised grant or revoke; fails with the reason a grant was refused.
  quvo::async::Task<void> _setControl(bool enabled);
  quvo::async::Task<void> _controlStep(std::uint64_t generation, bool enabled);
  quvo::async::Task<void> _grantChecks();
  // The service's "control" on the signalling socket.
  void _onServiceControl(const nlohmann::json &message);
  // Received "control.*" and "display.*" messages past the connection gate.
  quvo::async::Task<void> _onControlPacket(nlohmann::json message);
  // "display.available" and "display.access", taken before the connection gate.
  void _onDisplayAnnouncement(const nlohmann::json &message);
  quvo::async::Task<void> _checkControlService();
  quvo::async::Task<void> _rearmControl();
  quvo::async::Task<void> _rearmStep(std::uint64_t generation);
  quvo::async::Task<void> _announceDisplayCount();
  void _announceDisplays();
  quvo::async::Task<void> _switchDisplay(nlohmann::json message);
  quvo::async::Task<bool> _switchDisplaySteps(const nlohmann::json &message);
  // The check a display switch's capture runs before and after it starts.
  quvo::async::Task<std::optional<bool>> _switchStillApproved(std::string key,
                                                             std::string identity,
                                                             std::uint64_t revision);
  void _invalidateDisplays(std::uint64_t revision);
  void _onDisplayResult(const nlohmann::json &message);
  [[nodiscard]] std::int64_t _now() const { return outside_.clock(); }

  Api &api_;
  const bool hosting_;
  const Options options_;
  Outside outside_;
  quvo::async::Timers &timers_;
  quvo::text::Random &random_;

  // lifecycle
  ProtocolPhase phase_ = ProtocolPhase::Preparing;
  ProtocolPhase endedFrom_ = ProtocolPhase::Preparing;  // the phase the end came from
  bool disposed_ = false;
  bool mediaEngineReady_ = false;
  bool rendererReady_ = false;
  OnceStep endStep_;
  OnceStep cleanupStep_;

  // set-up and identity
  std::optional<std::string> sessionId_, sessionCode_, passcode_, ticket_, deviceId_, joinCode_;
  std::optional<std::int64_t> codeExpires_;
  std::optional<std::string> peerName_, requesterName_, requesterWorkspace_,
      requesterEmailDomain_;
  bool peerVerified_ = false;
  LocalDecision decision_ = LocalDecision::None;
  std::optional<std::string> technicianName_, technicianWorkspace_, technicianEmailDomain_;
  std::optional<nlohmann::json> riskSignal_;
  bool unattended_ = false;
  bool preview_ = false;
  bool unattendedControl_ = false;
  std::int64_t maxFileBytes_ = kDefaultMaxFileBytes;
  std::shared_ptr<quvo::webrtc::VideoRenderer> renderer_;
  int approvalsSeen_ = 0;  // the service's "approved" messages taken
  std::optional<quvo::async::Completer<bool>> setupWaiter_;
  quvo::async::Timer previewTimer_;

  // progress
  std::string status_ = kPreparing;
  std::optional<std::string> error_;
  std::optional<std::int64_t> connectedAt_;
  std::optional<std::int64_t> reconnectDeadline_;
  bool codeMismatch_ = false;
  std::unique_ptr<SessionVerification> verification_;
  ConnectionPin pin_;

  // signalling
  std::unique_ptr<quvo::net::WebSocket> socket_;
  std::uint64_t socketGeneration_ = 0;
  quvo::async::CancelToken openings_;
  std::optional<std::string> resumeToken_;
  int graceSeconds_ = 120;
  SignallingState signalling_ = SignallingState::Up;
  int retryAttempt_ = 0;
  bool peerAway_ = false;
  bool peerPrivacyOn_ = false;
  bool peerPrivacySupported_ = true;
  nlohmann::json iceServers_ = nlohmann::json::array();
  quvo::async::Timer pingTimer_, answerTimer_, retryTimer_, graceTimer_, resumeTimer_;
  quvo::async::SerialChain signallingChain_;

  // peer connection
  quvo::webrtc::PeerPtr peerConnection_;
  quvo::webrtc::DataChannelPtr dataChannel_;
  bool offering_ = false;
  bool awaitingAnswer_ = false;
  bool remoteDescriptionSet_ = false;
  bool renegotiationPending_ = false;
  int offerGeneration_ = 0;
  std::vector<quvo::webrtc::IceCandidate> pendingCandidates_;
  quvo::async::Timer statsTimer_, iceRetryTimer_;
  int iceRetryAttempt_ = 0;
  bool statsRunning_ = false;
  std::vector<quvo::webrtc::TrackPtr> receivedAudio_;

  // data channel
  int pendingPackets_ = 0;
  quvo::async::SerialChain dataChain_;
  std::uint64_t connectionGeneration_ = 0;
  bool wasReady_ = false;

  // messages
  std::vector<ChatEntry> chat_;
  int unreadChat_ = 0;
  std::vector<std::array<double, 2>> marks_;
  std::optional<std::string> peerPlatform_;
  std::optional<bool> peerText_;
  bool peerKeyChords_ = false;
  bool peerSecureAttention_ = false;
  bool peerFolderAccess_ = false;
  bool peerGuideVisible_ = false;
  bool peerHostModifierHold_ = false;
  bool peerSessionActions_ = false;
  nlohmann::json remoteCapabilities_ = nlohmann::json::object();

  // control, displays, agent (the grant, display switching and the agent fill these)
  bool control_ = false;
  bool desiredControl_ = false;
  bool controlRequestPending_ = false;
  bool controlRequested_ = false;
  bool controlDeclined_ = false;
  bool captureControllable_ = true;
  bool displayRequestPending_ = false;
  int peerDisplayCount_ = 0;
  std::vector<std::string> peerDisplayNames_;
  std::optional<int> peerDisplayRevision_;
  std::optional<int> selectedDisplay_;
  bool displaySwitching_ = false;
  bool displayRequestSent_ = false;
  bool displayRequestDeclined_ = false;
  std::optional<std::string> hostNotice_;
  std::vector<std::pair<std::string, std::string>> displays_, displayNames_;
  bool displayCountAnnounced_ = false;
  int displaySelectCount_ = 0;
  bool controlBeforeSwitch_ = false;
  int permissionStrikes_ = 0;
  bool permissionCheckRunning_ = false;
  quvo::async::SerialChain controlChain_;
  std::uint64_t controlGeneration_ = 0;
  std::uint64_t controlEpoch_ = 0;
  std::uint64_t displayRevision_ = 0;
  std::uint64_t actionEpoch_ = 0;
  std::uint64_t layoutRevision_ = 0;
  quvo::async::Timer displaySwitchWarningTimer_;

  // media and voice
  quvo::webrtc::StreamPtr captureStream_;
  std::optional<std::string> captureSourceId_;
  bool captureAudio_ = false;
  bool shareInProgress_ = false;
  quvo::async::SerialChain publicationChain_;
  QualityGovernor governor_;
  LinkMeter linkMeter_;
  std::optional<LinkSample> linkSample_;
  std::optional<double> roundTripMs_;
  std::vector<ConnectionQuality> recentRatings_;
  std::optional<ConnectionQuality> linkQuality_;
  quvo::webrtc::StreamPtr microphone_;
  bool peerViewOnly_ = false;
  std::string requestedQuality_ = "Auto";
  std::string effectiveQuality_ = "High detail";
  int captureFrameRate_ = 30;
  CallPhase callPhase_ = CallPhase::Idle;
  std::optional<CallNotice> callNotice_;
  bool micMuted_ = false;
  bool peerMuted_ = false;
  bool recording_ = false;
  bool peerRecording_ = false;
  bool recordingRequested_ = false;
  std::optional<std::vector<std::uint8_t>> recordingBytes_;
  bool soundMuted_ = false;
  std::int64_t inputPauseUntil_ = 0;
  std::int64_t lastActivity_ = 0;

  // remote input
  int inputResetCount_ = 0;
  std::uint64_t inputReleaseGeneration_ = 0;  // host: bumped whenever held input is let go
  std::vector<std::string> latchedModifiers_;  // viewer, in the order they were latched
  std::int64_t holdTicketCounter_ = 0;
  std::int64_t holdTicket_ = 0;
  quvo::async::Timer holdResendTimer_, holdReplyTimer_;
  quvo::async::Timer callNoAnswerTimer_, shareWatchTimer_, peerFrameTimer_;

  // session actions: made last, as they read everything above
  SessionActionsLink actionsLink_{*this};
  std::unique_ptr<SessionInteractions> _actions =
      std::make_unique<SessionInteractions>(actionsLink_, timers_);

  // features, in the order they hear events; they go first when the session object goes
  SessionAgentLink agentLink_{*this};
  SessionAgent *agent_ = nullptr;  // owned by `extensions_`
  SessionExtensionLink extensionLink_{*this};
  std::vector<std::unique_ptr<SessionExtension>> extensions_;
  SessionClipboard *clipboard_ = nullptr;
};

}  // namespace quvo::app
