/*
 * Forwards the SessionLink calls that features make to the one RemoteSession behind session_. The
 * link keeps no copies: its answers are asked of the session at the time of the call. A few
 * methods do more than pass a call on: they turn an optional or a pointer into a yes or no, or
 * report a lost connection as a peer state.
 */
#include "app/session/session_extension_link.hpp"

#include "app/session/remote_session.hpp"

namespace quvo::app {

bool SessionExtensionLink::hosting() const { return session_.hosting(); }

ProtocolPhase SessionExtensionLink::phase() const { return session_.phase(); }

bool SessionExtensionLink::ready() const { return session_.ready(); }

bool SessionExtensionLink::preview() const { return session_.preview(); }

bool SessionExtensionLink::unattended() const { return session_.unattended(); }

// A session without a verification object counts as confirmed, so features need no separate case
// for it.
bool SessionExtensionLink::codeConfirmed() const {
  return session_.verification() == nullptr || session_.verification()->confirmed();
}

// Tests that a deadline is set, not whether it has passed: an expired one still reads as
// reconnecting until the session clears it.
bool SessionExtensionLink::reconnecting() const {
  return session_.reconnectDeadline().has_value();
}

bool SessionExtensionLink::control() const { return session_.control(); }

std::uint64_t SessionExtensionLink::controlEpoch() const { return session_.controlEpoch(); }

const std::optional<std::string> &SessionExtensionLink::sessionId() const {
  return session_.sessionId();
}

std::int64_t SessionExtensionLink::maxFileBytes() const { return session_.maxFileBytes(); }

// Taken from outside_, while nowMs() comes from _now(), so compare a reading only with others from
// the same method.
std::int64_t SessionExtensionLink::uptimeMs() const { return session_.outside_.uptime(); }

std::int64_t SessionExtensionLink::nowMs() const { return session_._now(); }

quvo::async::Timers &SessionExtensionLink::timers() { return session_.timers_; }

quvo::text::Random &SessionExtensionLink::random() { return session_.random_; }

Api &SessionExtensionLink::api() { return session_.api(); }

const quvo::webrtc::PeerPtr &SessionExtensionLink::peerConnection() const {
  return session_.peerConnection();
}

bool SessionExtensionLink::offering() const { return session_.offering(); }

const std::shared_ptr<quvo::webrtc::VideoRenderer> &SessionExtensionLink::renderer() const {
  return session_.renderer();
}

bool SessionExtensionLink::rendererReady() const { return session_.rendererReady(); }

void SessionExtensionLink::send(const nlohmann::json &message) { session_.send(message); }

void SessionExtensionLink::signal(const nlohmann::json &message) { session_.signal(message); }

quvo::webrtc::DataChannelPtr SessionExtensionLink::openChannel(const std::string &label) {
  return session_._openExtensionChannel(label);
}

quvo::async::Task<void> SessionExtensionLink::renegotiate() { return session_._renegotiate(); }

// Enters the same handler with a Failed state, so a feature needs no teardown of its own.
void SessionExtensionLink::connectionLost() {
  session_.handleConnectionState(quvo::webrtc::PeerConnectionState::Failed);
}

void SessionExtensionLink::notify() { session_._notify(); }

void SessionExtensionLink::fail(const std::string &text) { session_._fail(text); }

// Shares ownership of the whole session with its type erased; the session must already be owned by
// a shared_ptr.
std::shared_ptr<void> SessionExtensionLink::hold() { return session_.shared_from_this(); }

// Does not keep the session alive: lock it and test the result first.
std::weak_ptr<void> SessionExtensionLink::weak() { return session_.weak_from_this(); }

}  // namespace quvo::app
