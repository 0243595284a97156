/*
 * Forwards the host shell's questions to the session it holds, so the shell needs only the smaller
 * interface. Two answers are worked out here: whether a capture stream exists, and which agent
 * takes part, read from the session's participant JSON. The two actions are coroutines that await
 * the session's own.
 */
#include "app/session/hosted_remote_session.hpp"

#include "app/core/state_error.hpp"
#include "app/session/remote_session.hpp"
#include "app/core/json_fields.hpp"

namespace quvo::app {

HostedRemoteSession::HostedRemoteSession(std::shared_ptr<RemoteSession> session)
    : session_(std::move(session)) {}

quvo::ui::ChangeNotifier &HostedRemoteSession::changes() { return *session_; }
bool HostedRemoteSession::hosting() const { return session_->hosting(); }
bool HostedRemoteSession::terminal() const { return session_->terminal(); }
bool HostedRemoteSession::approved() const { return session_->approved(); }
bool HostedRemoteSession::hasCaptureStream() const { return session_->captureStream() != nullptr; }
bool HostedRemoteSession::connected() const { return session_->connected(); }
std::optional<std::string> HostedRemoteSession::requesterName() const {
  return session_->requesterName();
}
std::optional<std::string> HostedRemoteSession::peerName() const { return session_->peerName(); }

// An agent without a name or a principal still counts; the missing text becomes an empty string.
std::optional<HostedSession::Agent> HostedRemoteSession::agentParticipant() const {
  const auto &participant = session_->participant();
  // Only an agent counts; a person asking has no participant.
  if (!participant || wire::textOf(*participant, "kind") != "agent") {
    return std::nullopt;
  }
  return Agent{wire::textOf(*participant, "agent").value_or(""),
               wire::textOf(*participant, "onBehalfOf").value_or("")};
}

bool HostedRemoteSession::controlRequestPending() const {
  return session_->controlRequestPending();
}
bool HostedRemoteSession::control() const { return session_->control(); }
bool HostedRemoteSession::agentFullControl() const { return session_->agentFullControl(); }

quvo::async::Task<void> HostedRemoteSession::setControl(bool enabled) {
  // This copy lives in the coroutine frame and keeps the session alive until the await ends, even
  // if this object is destroyed meanwhile.
  auto session = session_;
  co_await session->setControl(enabled);
}

quvo::async::Task<void> HostedRemoteSession::end() {
  auto session = session_;
  co_await session->end();
}

}  // namespace quvo::app
