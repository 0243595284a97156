#pragma once
// Where one remote-support session stands, and the smaller states that run beside it.
//
// `ProtocolPhase` is the session's protocol state: every incoming signalling and data-channel
// message is checked against it before its handler runs, and what is refused is logged.
//
//   Preparing ──> Waiting ──> Approved ──> Connected <──> Reconnecting
//        └───────────────────────┘    (any) ──> Ended
//
// An anytime-access grant is its own approval, so such a session goes from Preparing straight
// to Approved. A peer connection that fails before it ever connected goes from Approved to
// Reconnecting. Ended is final: the public state keeps its last values for the end summary.

namespace quvo::app {

enum class ProtocolPhase {
  // Built; the entry point's conversation with the server runs. Nothing is open.
  Preparing,
  // Set up: the signalling socket is open or opening; a request, an approval or this user's
  // own answer is awaited.
  Waiting,
  // Approved: the peer connection is being made or negotiated.
  Approved,
  // The main peer connection is connected.
  Connected,
  // The main peer connection was lost (or failed before it first connected) and heals inside
  // the grace period.
  Reconnecting,
  // A terminal status; the clean-up runs or has run.
  Ended,
};

// The signalling socket beside the phase: a lost socket does not change the phase, it shows
// through the reconnect clock.
enum class SignallingState {
  // Open, or opening for the first time.
  Up,
  // Lost: a resume is scheduled, or a resumed socket waits for its "ready".
  Lost,
  // A resume attempt is opening a new socket.
  Resuming,
};

// This side's own answer to the session, where its user gives one.
enum class LocalDecision {
  // Nothing asked of this side's user, or not answered yet.
  None,
  // A claimed support session waits for this user's consent.
  ConsentAsked,
  // The user refused consent.
  Declined,
  // The host's user approved the request, or the session was opened for an answered ask.
  Approved,
  // The user gave consent to a claimed support session.
  Consented,
};

[[nodiscard]] constexpr const char *toString(ProtocolPhase phase) {
  switch (phase) {
    case ProtocolPhase::Preparing:
      return "preparing";
    case ProtocolPhase::Waiting:
      return "waiting";
    case ProtocolPhase::Approved:
      return "approved";
    case ProtocolPhase::Connected:
      return "connected";
    case ProtocolPhase::Reconnecting:
      return "reconnecting";
    case ProtocolPhase::Ended:
      return "ended";
  }
  return "?";
}

}  // namespace quvo::app
