#pragma once
// The session's interaction layer between the two application instances: the peer message
// family "session.action" on the data channel "quvo".
//
// It keeps the action epoch (the host numbers its situation — control, displays, layout,
// clipboard permission, connection — and every change that could send a pending action to
// the wrong target starts a new epoch and tells the viewer; a message of an old epoch is
// ignored), this computer's session capabilities read through `SessionPlatform` and the
// peer's session-action keys, and the editable-focus probe: after the viewer clicks or
// presses Tab in the remote picture it may ask the host what kind of field now has the
// keyboard focus and where it is. It also decorates the viewer's outgoing input (scroll
// details the host can use, the interaction number and the epoch).
//
// Both roles run the same class; the session's `hosting` picks the branch. Everything runs on
// the one main loop; every step that waits re-checks afterwards what may have moved meanwhile
// (`connectionGeneration` and `loadCount` for loads, `interaction` and `epoch` with the gate
// for focus answers) and drops a result whose context changed.
//
// The explicit clipboard copy and paste actions (`ClipboardActions`) ride on the same epoch,
// id and gate rules; the layer owns them and hands them their phases.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/webrtc/data_channel.hpp"

namespace quvo::app {

class ClipboardActions;
class SessionClipboard;

class SessionInteractions {
 public:
  static constexpr quvo::async::Millis kProbeLimit{2000};
  static constexpr quvo::async::Millis kFocusLimit{1200};
  static constexpr quvo::async::Millis kLookupLimit{450};
  static constexpr quvo::async::Millis kSettlePause{65};
  static constexpr std::int64_t kRefreshSpacingMs = 500;

  // The facts of the session that the gate reads, taken fresh at each check.
  struct Situation {
    bool approved = false;
    bool ready = false;  // peer connection connected and the data channel open
    bool control = false;
    bool ended = false;
    bool disposed = false;
    bool terminal = false;
    bool reconnecting = false;  // the signalling reconnect clock runs
    bool preview = false;
    bool agentParticipant = false;
    bool displaySwitching = false;
    bool verificationConfirmed = true;  // no security code, or its user confirmed it
    // Viewer: the session may send remote input now.
    bool canSendInput = false;
    // Host: the capture that input is aimed at.
    bool captureStream = false;
    bool captureControllable = false;
    bool shareInProgress = false;
    int permissionStrikes = 0;
    bool inputPaused = false;  // before the pause after a reconnection or re-arming ends
  };

  // What the layer reads of its session and asks it to do. `RemoteSession` provides it.
  class Session {
   public:
    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    virtual ~Session() = default;

    [[nodiscard]] virtual bool hosting() const = 0;
    [[nodiscard]] virtual Situation situation() const = 0;
    // Sends one message on "quvo" through the session's gates.
    virtual void send(const nlohmann::json &message) = 0;
    virtual void notify() = 0;
    // The session's uptime clock in milliseconds.
    [[nodiscard]] virtual std::int64_t uptimeMs() const = 0;
    // The desktop host can inject remote input here.
    [[nodiscard]] virtual bool canControl() const = 0;
    // Host: loads the capabilities (through `loadCapabilities`) and sends a new
    // "input.capabilities".
    [[nodiscard]] virtual quvo::async::Task<void> announceNativeTools() = 0;
    // The viewer's latched host modifiers and the host's holds lose their footing.
    virtual void invalidateModifierHolds() = 0;
    // The session's clipboard exchange, whose switches and directions the clipboard actions
    // also obey; none when the session has none.
    [[nodiscard]] virtual SessionClipboard *clipboardSync() { return nullptr; }
    // Opens a data channel of the clipboard actions' own (an image); none when it cannot.
    [[nodiscard]] virtual quvo::webrtc::DataChannelPtr openChannel(const std::string &label) {
      (void)label;
      return nullptr;
    }
  };

  SessionInteractions(Session &session, quvo::async::Timers &timers);
  SessionInteractions(const SessionInteractions &) = delete;
  SessionInteractions &operator=(const SessionInteractions &) = delete;
  ~SessionInteractions();

  // ---- from the rest of the engine ----
  // The main data channel is ready or not; acts only on a change.
  void connection(bool ready);
  // The session's control flag changed.
  void controlChanged(bool enabled);
  // Host: forgets the cached capabilities and announces them again.
  void refreshNativeCapabilities();
  // Completes once this computer's capabilities are loaded (one load shared by all waiters).
  [[nodiscard]] quvo::async::Task<void> loadCapabilities();
  // Host: the session-action keys added to "input.capabilities", in their order.
  [[nodiscard]] nlohmann::ordered_json capabilities() const;
  // Viewer: an accepted "input.capabilities" of the host.
  void peerCapabilities(const nlohmann::json &message);
  // Host: the viewer's "viewer.capabilities" said whether it speaks the session actions.
  void setPeerSessionActions(bool speaks) { peerSessionActions_ = speaks; }
  // Starts a new epoch; `announce` false keeps it from the viewer.
  void invalidate(bool announce = true);
  // The clipboard sync's generation; a change starts a new epoch.
  void clipboardChanged(std::int64_t generation);

  // Host, around every received "input": `inputStarted` before any check gives its
  // interaction number; `inputFinished` after it was handled (`injected`: it reached the
  // desktop) arms the focus snapshot.
  std::int64_t inputStarted();
  void inputFinished(const nlohmann::json &message, std::int64_t interaction, bool injected);

  // Viewer: the send path hands every "input" here (after the modifier-hold binding) and
  // sends what comes back instead.
  [[nodiscard]] nlohmann::json outgoingInput(const nlohmann::json &message);

  // One "session.action" that passed the channel's gates.
  [[nodiscard]] quvo::async::Task<void> receive(nlohmann::json message);

  // ---- for the session screen, through the session ----
  // Viewer: {"kind", "interaction", optional "bounds"} of the field the last eligible input
  // focused, or nothing.
  [[nodiscard]] quvo::async::Task<std::optional<nlohmann::json>> requestFocus();
  // Re-reads the session capabilities on both sides, at most once per 500 ms.
  [[nodiscard]] quvo::async::Task<void> refresh();

  // ---- state ----
  [[nodiscard]] bool permitted() const;
  // The epoch that messages of this side carry: the host's own; on the viewer the host's
  // announced one, or nothing while the host announced none.
  [[nodiscard]] std::optional<std::int64_t> wireEpoch() const;
  [[nodiscard]] const nlohmann::json &nativeCapabilities() const { return nativeCapabilities_; }
  [[nodiscard]] const nlohmann::json &remoteCapabilities() const { return remoteCapabilities_; }
  [[nodiscard]] bool peerHorizontalScroll() const;
  [[nodiscard]] bool peerScrollTarget() const;
  [[nodiscard]] bool peerEditableFocus() const;
  [[nodiscard]] bool peerSessionActions() const { return peerSessionActions_; }
  [[nodiscard]] bool channelReady() const { return channelReady_; }
  [[nodiscard]] bool controlOff() const { return controlOff_; }
  [[nodiscard]] std::int64_t epoch() const { return epoch_; }
  [[nodiscard]] std::int64_t interaction() const { return interaction_; }
  [[nodiscard]] std::optional<std::int64_t> focusInteraction() const { return focusInteraction_; }
  [[nodiscard]] std::uint64_t connectionGeneration() const { return connectionGeneration_; }
  [[nodiscard]] int loadCount() const { return loadCount_; }
  [[nodiscard]] bool focusWaiting() const;
  [[nodiscard]] ClipboardActions &clipboardActions() { return *clipboardActions_; }
  [[nodiscard]] const ClipboardActions &clipboardActions() const { return *clipboardActions_; }

 private:
  struct Load;
  struct Probe;
  struct Snapshot;
  struct Request;

  [[nodiscard]] quvo::async::Task<void> _load(std::shared_ptr<Load> load);
  void _cancelProbe();
  void _clearFocus();
  void _armFocusTimer();
  [[nodiscard]] quvo::async::Task<void> _answerFocus(std::int64_t id);
  void _takeFocusResult(const nlohmann::json &message);
  [[nodiscard]] bool _nativeTrue(const char *key) const;
  [[nodiscard]] bool _remoteTrue(const char *key) const;
  [[nodiscard]] bool _refreshAllowed() const;

  Session &session_;
  quvo::async::Timers &timers_;
  // Running steps hold a weak copy and stop when the layer is gone.
  std::shared_ptr<char> life_;

  nlohmann::json nativeCapabilities_ = nlohmann::json::object();
  nlohmann::json remoteCapabilities_ = nlohmann::json::object();
  std::shared_ptr<Load> capabilitiesLoad_;
  std::shared_ptr<Probe> capabilityProbe_;
  quvo::async::Timer probeTimer_;
  int loadCount_ = 0;
  bool channelReady_ = false;
  bool controlOff_ = false;
  bool peerSessionActions_ = false;
  std::optional<std::int64_t> lastRefreshMs_;
  std::uint64_t connectionGeneration_ = 0;
  std::int64_t epoch_ = 1;
  std::int64_t clipboardGeneration_ = -1;
  std::int64_t interaction_ = 0;
  std::optional<std::int64_t> focusInteraction_;
  bool pointerDownInjected_ = false;
  bool tabDownInjected_ = false;
  std::shared_ptr<Request> focusRequest_;
  std::shared_ptr<Snapshot> focusSnapshot_;
  quvo::async::Timer focusTimer_;
  std::unique_ptr<ClipboardActions> clipboardActions_;
};

}  // namespace quvo::app
