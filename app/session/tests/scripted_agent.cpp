/*
 * Plays an agent on the viewer's side of a RemoteSession. An attached AgentBridge sorts incoming
 * messages into a record it shares with ScriptedAgent through heard_, and the query methods read
 * whatever has arrived so far without waiting. A test joins, observes, builds an envelope from the
 * lease and observation heard, sends it and then looks up the receipt.
 */
#include "app/session/tests/scripted_agent.hpp"

#include <chrono>

#include "app/core/json_fields.hpp"
#include "app/session/agent_protocol.hpp"

namespace quvo::app::testing {

using nlohmann::json;
using quvo::async::Task;

namespace {

// The agent's side of "quvo" and of the signalling socket: everything it hears is written down.
class AgentBridge final : public SessionExtension {
 public:
  AgentBridge(SessionLink &link, std::shared_ptr<ScriptedAgent::Heard> heard)
      : SessionExtension(link), heard_(std::move(heard)) {}

  const char *name() const override { return "scripted agent"; }
  Intake takes(std::string_view type) const override {
    return type == "agent.observation" || type == "agent.receipt" ? Intake::Connected : Intake::No;
  }
  // Whatever is not a receipt counts as an observation, which holds because takes lets in just
  // those two types.
  Task<void> receive(json message) override {
    (message["type"] == "agent.receipt" ? heard_->receipts : heard_->observations).push_back(message);
    co_return;
  }
  bool takesSignal(std::string_view type, const json &) const override {
    return type == "agent.lease" || type == "agent.mode";
  }
  Task<void> onSignal(json message) override {
    (message["type"] == "agent.lease" ? heard_->leases : heard_->modes).push_back(message);
    co_return;
  }

 private:
  std::shared_ptr<ScriptedAgent::Heard> heard_;
};

std::int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ScriptedAgent::ScriptedAgent(std::shared_ptr<RemoteSession> viewer, std::string hostDeviceId)
    : viewer_(std::move(viewer)), hostDeviceId_(std::move(hostDeviceId)) {
  viewer_->attach<AgentBridge>(heard_);
}

Task<void> ScriptedAgent::join(const json &hookAnswer) {
  // The copy lives in the coroutine and keeps the session alive across the await, even if this
  // object goes first.
  auto viewer = viewer_;
  co_await viewer->attachAsk(hookAnswer);
}

// Searches from the newest message and skips those without a leaseId, so a lease can still be
// returned after it was revoked; revoked() tells the two apart.
std::optional<json> ScriptedAgent::lease() const {
  for (auto it = heard_->leases.rbegin(); it != heard_->leases.rend(); ++it) {
    if (it->contains("leaseId")) {
      return *it;
    }
  }
  return std::nullopt;
}

// Only the latest lease message counts, so a new grant after a revocation makes this false again.
bool ScriptedAgent::revoked() const {
  return !heard_->leases.empty() && heard_->leases.back().contains("revoked");
}

void ScriptedAgent::observe(int request) {
  viewer_->send(json{{"type", "agent.observe"}, {"request", request}});
}

json ScriptedAgent::lastObservation() const {
  return heard_->observations.empty() ? json() : heard_->observations.back();
}

json ScriptedAgent::envelope(const std::string &actionId, const json &action,
                             const std::string &observationId) const {
  // With no lease heard, the token becomes an empty string and the epoch 1.
  const json held = lease().value_or(json::object());
  // An observation must have been heard by now: lastObservation otherwise returns a null json, on
  // which value() throws.
  const json observation = lastObservation();
  // The clock is read once, so the deadline is exactly 10000 ms after the issue time.
  const std::int64_t now = wallMs();
  return json{{"protocol", kAgentProtocol},
              {"actionId", actionId},
              {"idempotencyKey", "key-" + actionId},
              {"sessionId", viewer_->sessionId().value_or("")},
              {"deviceId", hostDeviceId_},
              {"leaseToken", held.value("leaseId", "")},
              {"leaseEpoch", held.value("epoch", 1)},
              {"policyVersion", 1},
              {"observation",
               {{"observationId", observationId},
                {"displayIndex", observation.value("displayIndex", 0)},
                {"layoutRevision", observation.value("layoutRevision", 0)},
                {"frameDigest", std::string(64, '0')}}},
              {"issuedAt", agentInstant(now)},
              {"deadlineAt", agentInstant(now + 10000)},
              {"action", action}};
}

void ScriptedAgent::send(const json &envelope) {
  viewer_->send(json{{"type", "agent.action"}, {"envelope", envelope}});
}

// nth counts from zero and drops only on a matching id, since && skips the decrement otherwise.
// With nth 1 the first match lowers it to 0 and the second is returned.
std::optional<json> ScriptedAgent::receipt(const std::string &actionId, std::size_t nth) const {
  for (const json &message : heard_->receipts) {
    const json &receipt = message["receipt"];
    if (receipt.value("actionId", "") == actionId && nth-- == 0) {
      return receipt;
    }
  }
  return std::nullopt;
}

}  // namespace quvo::app::testing
