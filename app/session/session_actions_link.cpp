/*
 * Adapts a RemoteSession to the narrow interface that the session actions work against. Facts are
 * copied into a Situation on each call, so a caller holds a snapshot that does not follow later
 * changes and must ask again before relying on it. Requests go straight through to the session,
 * whose lifetime must cover this object's, as only a reference is kept.
 */
#include "app/session/session_actions_link.hpp"

#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"

namespace quvo::app {

bool SessionActionsLink::hosting() const { return session_.hosting(); }

SessionInteractions::Situation SessionActionsLink::situation() const {
  const RemoteSession &s = session_;
  SessionInteractions::Situation out;
  out.approved = s.approved();
  out.ready = s.ready();
  out.control = s.control();
  out.ended = s.ended();
  out.disposed = s.disposed();
  out.terminal = s.terminal();
  out.reconnecting = s.reconnectDeadline().has_value();
  out.preview = s.preview();
  out.agentParticipant = s.participant().has_value();
  out.displaySwitching = s.displaySwitching();
  // A session without a verification object counts as confirmed; with one, the actions wait until
  // it says so.
  out.verificationConfirmed = s.verification() == nullptr || s.verification()->confirmed();
  out.canSendInput = !s.hosting() && s.canSendInput();
  out.captureStream = s.captureStream() != nullptr;
  out.captureControllable = s.captureControllable();
  out.shareInProgress = s.shareInProgress();
  out.permissionStrikes = s.permissionStrikes();
  // The comparison is strict, so input counts as running again from the very millisecond the pause
  // ends.
  out.inputPaused = s._now() < s.inputPauseUntil();
  return out;
}

void SessionActionsLink::send(const nlohmann::json &message) { session_.send(message); }

void SessionActionsLink::notify() { session_._notify(); }

std::int64_t SessionActionsLink::uptimeMs() const { return session_.outside_.uptime(); }

bool SessionActionsLink::canControl() const { return NativeHost::canControl(); }

quvo::async::Task<void> SessionActionsLink::announceNativeTools() {
  return session_._announceNativeTools();
}

void SessionActionsLink::invalidateModifierHolds() {
  // The viewer's latches are let go of, with a release to the host; this host holds none.
  if (!session_.hosting()) {
    session_._clearHostModifiers(true);
  }
}

SessionClipboard *SessionActionsLink::clipboardSync() { return session_.clipboard_; }

quvo::webrtc::DataChannelPtr SessionActionsLink::openChannel(const std::string &label) {
  return session_._openExtensionChannel(label);
}

}  // namespace quvo::app
