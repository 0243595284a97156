/*
 * Gives the agent feature a narrow way into its hosting session and gives the session's callers a
 * way back to the agent. In one direction, the link's methods read session fields directly, or
 * change them, each time they are called, and keep no copy of their own. In the other, the
 * `RemoteSession` methods at the end pass straight through to `agent_`, which holds the agent's
 * state.
 */
#include "app/session/session_agent_link.hpp"

#include <glib.h>

#include "app/session/remote_session.hpp"
#include "app/session/session_clipboard.hpp"
#include "app/session/session_log.hpp"

namespace quvo::app {

bool SessionAgentLink::terminal() const { return session_.terminal(); }

std::optional<std::string> SessionAgentLink::deviceId() const { return session_.deviceId_; }

int SessionAgentLink::permissionStrikes() const { return session_.permissionStrikes_; }

std::int64_t SessionAgentLink::inputPauseUntil() const { return session_.inputPauseUntil_; }

// With the third offered display captured the result is 2. A result of 0 is ambiguous: it means
// the first display or no match, including when no source is set.
std::int64_t SessionAgentLink::agentDisplayIndex() const {
  // The captured display's place among the offered ones; 0 when it is not among them.
  const auto &displays = session_.displays_;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (session_.captureSourceId_ == displays[i].first) {
      return static_cast<std::int64_t>(i);
    }
  }
  return 0;
}

// Callers can only compare this for change: with counters 3 and 2 it gives 5, and a step of either
// one gives 6.
std::int64_t SessionAgentLink::layoutRevision() const {
  return static_cast<std::int64_t>(session_.displayRevision_ + session_.layoutRevision_);
}

std::optional<std::string> SessionAgentLink::captureSourceId() const {
  return session_.captureSourceId_;
}

void SessionAgentLink::setCaptureEnabled(bool enabled) {
  // Without a stream the request is dropped, not remembered for a later stream.
  if (!session_.captureStream_) {
    return;
  }
  for (const auto &track : session_.captureStream_->tracks()) {
    track->setEnabled(enabled);
  }
}

void SessionAgentLink::touchActivity() { session_.lastActivity_ = session_._now(); }

void SessionAgentLink::fullControlEnded() {
  // An operation started under full control (a folder answer, a display switch) sees the
  // epoch move and lets go.
  ++session_.controlEpoch_;
  // The agent's clipboard permission goes as if it had withdrawn it.
  nlohmann::json withdrawn = nlohmann::json::object();
  withdrawn["type"] = "clipboard.permission";
  withdrawn["allow"] = false;
  withdrawn["auto"] = false;
  session_.clipboard_->peerPermission(withdrawn);
}

// The gate sees a probe holding just the type, so the text goes out unparsed and keeps its key
// order. A refused message is dropped and the caller is not told.
void SessionAgentLink::sendText(const std::string &type, const std::string &text) {
  nlohmann::json probe = nlohmann::json::object();
  probe["type"] = type;
  if (session_._sendAllowed(probe)) {
    (void)session_._sendText(text);
  }
}

// ---------------------------------------------------------------------------------------
// RemoteSession: the agent's state and operations, forwarded to its feature

std::optional<nlohmann::json> RemoteSession::participant() const {
  const auto &participant = agent_->participant();
  return participant ? std::optional<nlohmann::json>(participant->toJson()) : std::nullopt;
}

int RemoteSession::decisionCount() const { return agent_->decisionCount(); }
bool RemoteSession::agentFullControl() const { return agent_->agentFullControl(); }
std::chrono::milliseconds RemoteSession::agentFullTimeLeft() const {
  return agent_->agentFullTimeLeft();
}
bool RemoteSession::agentModeUnconfirmed() const { return agent_->agentModeUnconfirmed(); }
bool RemoteSession::agentLeaseLive() const { return agent_->agentLeaseLive(); }
bool RemoteSession::agentCapable() const { return agent_->agentCapable(); }
bool RemoteSession::secretEntry() const { return agent_->secretEntry(); }

quvo::async::Task<void> RemoteSession::setAgentMode() {
  // Keeps the session, and so `agent_`, alive while the coroutine is suspended. The session must
  // already be owned by a `shared_ptr`.
  auto self = shared_from_this();
  co_await agent_->setAgentMode();
}

void RemoteSession::setSecretEntry(bool on) { agent_->setSecretEntry(on); }

}  // namespace quvo::app
