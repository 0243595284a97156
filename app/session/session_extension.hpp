#pragma once
// `SessionExtension`: a feature of one remote-support session — the clipboard exchange, file
// transfers and the shared folder, the AI agent, the voice call, a phone host's media leg — as
// the session engine sees it. (The session screen's `SessionFeature` only names which of them
// a build offers.)
//
// A feature is its own class in its own files, derived from this one, and owns its state. `RemoteSession` makes it
// at construction (`attach`), keeps it until the session object goes, and forwards to it:
// the data-channel messages and signalling messages it takes, the data channels the peer
// opens for it, received tracks, the session's phase, readiness, control and code changes,
// and finally the ordered end (`close`). The feature reaches its session only through the
// `SessionLink` it was made with: sending, signalling, opening its own data channels,
// notifying the session's listeners and the session's clocks and timers.
//
// Everything runs on the one main loop. Every hook has a default that does nothing, so a
// feature overrides only what it uses. A hook that waits (`receive`, `onSignal`,
// `beforeAnswer`, `close`) holds back the chain that called it, exactly like the session's own
// handlers; a feature that starts work of its own keeps the session alive across its waits
// with `link().hold()`, or guards timer callbacks with `link().weak()`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/session/protocol_phase.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/webrtc/data_channel.hpp"
#include "platform/webrtc/peer_connection.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::text {
class Random;
}

namespace quvo::webrtc {
class VideoRenderer;
}

namespace quvo::app {

class Api;

// What a feature may read of its session and ask of it. `RemoteSession` provides one for all
// its features; a feature's own tests may give a fake. A feature that needs more of its
// session adds it here and in `SessionExtensionLink`.
class SessionLink {
 public:
  SessionLink() = default;
  SessionLink(const SessionLink &) = delete;
  SessionLink &operator=(const SessionLink &) = delete;
  virtual ~SessionLink() = default;

  // ---- facts ----
  [[nodiscard]] virtual bool hosting() const = 0;
  [[nodiscard]] virtual ProtocolPhase phase() const = 0;
  // Connected, and the control channel "quvo" is open.
  [[nodiscard]] virtual bool ready() const = 0;
  // A view-only preview of an anytime-access device: nothing is sent or taken.
  [[nodiscard]] virtual bool preview() const = 0;
  // An anytime-access session.
  [[nodiscard]] virtual bool unattended() const = 0;
  // No security-code check, or its code was confirmed on this side.
  [[nodiscard]] virtual bool codeConfirmed() const = 0;
  // The reconnect clock runs: the signalling socket or the peer connection heals.
  [[nodiscard]] virtual bool reconnecting() const = 0;
  // The host granted control to the viewer.
  [[nodiscard]] virtual bool control() const = 0;
  // Raised whenever control is taken away or a display switch ends it; an operation started
  // under one epoch compares it after each wait.
  [[nodiscard]] virtual std::uint64_t controlEpoch() const = 0;
  [[nodiscard]] virtual const std::optional<std::string> &sessionId() const = 0;
  // The size limit of one file, as the server set it.
  [[nodiscard]] virtual std::int64_t maxFileBytes() const = 0;
  // Milliseconds on the monotonic stopwatch shared by all sessions.
  [[nodiscard]] virtual std::int64_t uptimeMs() const = 0;
  // Wall-clock milliseconds since 1970.
  [[nodiscard]] virtual std::int64_t nowMs() const = 0;
  [[nodiscard]] virtual quvo::async::Timers &timers() = 0;
  [[nodiscard]] virtual quvo::text::Random &random() = 0;
  [[nodiscard]] virtual Api &api() = 0;
  // The main peer connection, or none before it exists and after the end.
  [[nodiscard]] virtual const quvo::webrtc::PeerPtr &peerConnection() const = 0;
  // A main offer is being made (the host waits for it before a renegotiation of its own).
  [[nodiscard]] virtual bool offering() const = 0;
  // The session's picture: the viewer shows received video on it.
  [[nodiscard]] virtual const std::shared_ptr<quvo::webrtc::VideoRenderer> &renderer() const = 0;
  [[nodiscard]] virtual bool rendererReady() const = 0;

  // ---- acts ----
  // Sends one message on "quvo" through the session's gates; never fails to the caller.
  virtual void send(const nlohmann::json &message) = 0;
  // Sends one signalling message; dropped once ended or disposed, or without a socket.
  virtual void signal(const nlohmann::json &message) = 0;
  // Opens a data channel of this feature's own on the main peer connection: ordered,
  // reliable, sub-protocol "sctp", not negotiated. None without a peer connection, in a
  // preview, or after the end.
  [[nodiscard]] virtual quvo::webrtc::DataChannelPtr openChannel(const std::string &label) = 0;
  // Host: offers again on the main peer connection (after adding or removing a track).
  [[nodiscard]] virtual quvo::async::Task<void> renegotiate() = 0;
  // Handles a loss of the main peer connection that this feature held back
  // (`SessionExtension::holdsConnectionLoss`), exactly as if it had just happened.
  virtual void connectionLost() = 0;
  // Tells the session's listeners that something they show changed.
  virtual void notify() = 0;
  // A failure of the feature's background work: it becomes the session's `error`.
  virtual void fail(const std::string &text) = 0;
  // Keeps the session, and so its features, alive while the returned value is kept: a
  // feature's coroutine holds it across every wait.
  [[nodiscard]] virtual std::shared_ptr<void> hold() = 0;
  // The same without keeping it alive: a timer callback locks it first and does nothing when
  // the session is gone.
  [[nodiscard]] virtual std::weak_ptr<void> weak() = 0;
};

class SessionExtension {
 public:
  // How this feature takes a data-channel message type.
  enum class Intake {
    No,
    // Once the main peer connection is connected.
    Connected,
    // As soon as the session is approved (and, on the host, its code confirmed), without
    // waiting for the connection: announcements that describe the peer.
    Early,
  };

  explicit SessionExtension(SessionLink &link) : link_(link) {}
  SessionExtension(const SessionExtension &) = delete;
  SessionExtension &operator=(const SessionExtension &) = delete;
  virtual ~SessionExtension() = default;

  // Names the feature in log lines.
  [[nodiscard]] virtual const char *name() const = 0;

  // ---- the control channel "quvo" ----
  // Which received types this feature handles; a type has one owner.
  [[nodiscard]] virtual Intake takes(std::string_view type) const;
  // One received message of a type it takes, after every gate, on the data chain (one at a
  // time, in arrival order). A failure becomes the session's `error`; later messages still
  // come.
  [[nodiscard]] virtual quvo::async::Task<void> receive(nlohmann::json message);
  // A check every received message passes after the phase and code gates: false drops it
  // without an answer (an agent may use only some types).
  [[nodiscard]] virtual bool admits(const nlohmann::json &message) const;
  // A received message the session refused before dispatch, with the reason ("BUSY",
  // "CONTROL_OFF"): a feature that owes its peer an answer to every message gives it here.
  virtual void refused(const nlohmann::json &message, std::string_view reason);

  // ---- signalling ----
  // Which signalling messages this feature hears. It hears them before the session's own
  // handling of the same message, and after the phase check.
  [[nodiscard]] virtual bool takesSignal(std::string_view type,
                                         const nlohmann::json &message) const;
  // One signalling message it takes, on the signalling chain. A `VerificationFailure` ends
  // the session as a failed security check; any other failure becomes the session's `error`.
  [[nodiscard]] virtual quvo::async::Task<void> onSignal(nlohmann::json message);
  // Adds to the "client" block that a hosting session's "auth" carries.
  virtual void describeClient(nlohmann::json &client) const;

  // ---- the peer connection ----
  // Whether a data channel the peer opened with this label is this feature's.
  [[nodiscard]] virtual bool takesChannel(std::string_view label) const;
  // A data channel the peer opened, of a label this feature takes. A feature that has no use
  // for it after all closes it.
  virtual void onChannel(quvo::webrtc::DataChannelPtr channel);
  // A received track: true when the feature took it (it is then not shown as the picture).
  [[nodiscard]] virtual bool takeTrack(const quvo::webrtc::TrackEvent &event);
  // Viewer: runs before each answer to the host's offer on the main peer connection.
  [[nodiscard]] virtual quvo::async::Task<void> beforeAnswer(quvo::webrtc::PeerConnection &peer);
  // The main peer connection's state, before the session acts on it.
  virtual void onConnectionState(quvo::webrtc::PeerConnectionState state);
  // Asked when the main peer connection is lost: true holds the loss back (the session stays
  // as it is) until the feature calls `SessionLink::connectionLost`.
  [[nodiscard]] virtual bool holdsConnectionLoss();

  // ---- the session's changes ----
  virtual void onPhase(ProtocolPhase from, ProtocolPhase to);
  // Each time the session makes its announcements: the control channel became ready, or
  // stopped being so (then only this call). A feature announces itself here when ready.
  virtual void onReady(bool ready);
  // This side's user confirmed the security code (host), or the host told the viewer so.
  virtual void onCodeConfirmed();
  // Control was granted or taken away.
  virtual void onControl(bool granted);

  // ---- the end ----
  // The ordered clean-up: stops timers, closes own channels and connections, settles what
  // waits. Runs once, after the session actions are invalidated and before the main peer
  // connection closes; a failure is the clean-up's outcome, but every feature still closes.
  [[nodiscard]] virtual quvo::async::Task<void> close();

 protected:
  [[nodiscard]] SessionLink &link() const { return link_; }

 private:
  SessionLink &link_;
};

}  // namespace quvo::app
