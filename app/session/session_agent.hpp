#pragma once
// `SessionAgent`: an AI agent taking part in a session this computer hosts.
//
// The agent never runs here: an outside bridge program acts for it as the viewer, and the
// server relays its request, the host user's decision, mode changes and short leases. This
// feature keeps the host's side of that: who the agent is (`AgentParticipant`), the mode the
// host enforces (supervised, or full control for the minutes the host user allowed), the
// lease that must be live for any input, the secret-entry pause, the check every message of
// the agent passes, the agent's observations of the screen and its actions, each answered by
// exactly one receipt. It exists on every session and does nothing without a participant,
// which only a hosting session ever has.
//
// Everything runs on the session's loop. The two timers (lease and full-control ticker) and
// the server calls re-check the state when they run; `decisionCount` lets a newer decision
// win over an older one still in flight.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/agent_protocol.hpp"
#include "app/session/session_extension.hpp"
#include "platform/async/timers.hpp"

namespace quvo::app {

// The agent of a request, as the server describes it in "participant". Immutable.
struct AgentParticipant {
  std::string agent;       // display name
  std::string onBehalfOf;  // the person it acts for
  std::string requestedMode = "supervised";
  std::string mode = "supervised";
  nlohmann::json modeExpiresAt;  // as received; null when absent
  std::optional<std::string> agentId;
  std::optional<std::string> onBehalfOfId;

  // Only an object whose "kind" is exactly "agent" names an agent.
  [[nodiscard]] static std::optional<AgentParticipant> from(const nlohmann::json &participant);
  // The record as the screens read it ("kind", "agent", "onBehalfOf", ...).
  [[nodiscard]] nlohmann::json toJson() const;
};

// What the agent reads and does of its hosting session beyond the common link.
class AgentSessionView {
 public:
  virtual ~AgentSessionView() = default;
  [[nodiscard]] virtual bool terminal() const = 0;
  [[nodiscard]] virtual std::optional<std::string> deviceId() const = 0;
  [[nodiscard]] virtual int permissionStrikes() const = 0;
  // Wall-clock ms before which input is paused (after a reconnect).
  [[nodiscard]] virtual std::int64_t inputPauseUntil() const = 0;
  // The captured display's place among the offered displays, 0 when not among them.
  [[nodiscard]] virtual std::int64_t agentDisplayIndex() const = 0;
  // Changes whenever the display set or the captured display changes.
  [[nodiscard]] virtual std::int64_t layoutRevision() const = 0;
  [[nodiscard]] virtual std::optional<std::string> captureSourceId() const = 0;
  // Turns the local capture's tracks on or off.
  virtual void setCaptureEnabled(bool enabled) = 0;
  virtual void touchActivity() = 0;
  // Full control ended: operations started under it notice, and what it allowed stops.
  virtual void fullControlEnded() = 0;
  // Sends a message already written as text (its keys in a fixed order) through the gates.
  virtual void sendText(const std::string &type, const std::string &text) = 0;
};

class SessionAgent final : public SessionExtension {
 public:
  static constexpr std::int64_t kMaxLeaseMs = 30000;
  static constexpr std::size_t kMaxObservations = 64;
  static constexpr std::size_t kMaxActionRecords = 256;
  static constexpr std::int64_t kObservationLifeMs = 60000;
  static constexpr std::int64_t kDeadlineGraceMs = 2000;

  SessionAgent(SessionLink &link, AgentSessionView &view);

  const char *name() const override { return "agent"; }
  Intake takes(std::string_view type) const override;
  quvo::async::Task<void> receive(nlohmann::json message) override;
  bool admits(const nlohmann::json &message) const override;
  void refused(const nlohmann::json &message, std::string_view reason) override;
  bool takesSignal(std::string_view type, const nlohmann::json &message) const override;
  quvo::async::Task<void> onSignal(nlohmann::json message) override;
  void describeClient(nlohmann::json &client) const override;
  void onControl(bool granted) override;
  quvo::async::Task<void> close() override;

  // ---- what the screens and the shell read ----
  [[nodiscard]] const std::optional<AgentParticipant> &participant() const { return participant_; }
  [[nodiscard]] bool agentModeUnconfirmed() const { return modeUnconfirmed_; }
  [[nodiscard]] bool secretEntry() const { return secretEntry_; }
  [[nodiscard]] bool agentFullControl() const;
  [[nodiscard]] std::chrono::milliseconds agentFullTimeLeft() const;
  [[nodiscard]] bool agentLeaseLive() const;
  [[nodiscard]] bool agentCapable() const;
  [[nodiscard]] const std::string &agentModeInForce() const { return modeInForce_; }
  [[nodiscard]] int decisionCount() const { return decisionCount_; }
  [[nodiscard]] std::int64_t leaseEpoch() const { return leaseEpoch_; }

  // ---- the host user's decisions ----
  // The agent part of an approval, before its request: fills the body's agent fields and
  // gives the decision's generation.
  int decisionStarted(bool allow, const std::string &agentMode, int fullMinutes,
                      nlohmann::json &body);
  // The approval request of that generation failed.
  void decisionFailed(int generation);
  // Back to supervised now, and tells the server (tries 4 times).
  [[nodiscard]] quvo::async::Task<void> setAgentMode();
  void setSecretEntry(bool on);

 private:
  struct IssuedObservation {
    std::int64_t displayIndex = 0;
    std::int64_t layoutRevision = 0;
    std::int64_t leaseEpoch = 0;
    std::int64_t issuedAt = 0;  // uptime
    bool onApprovedDisplay = false;
  };
  struct ActionRecord {
    std::string argumentDigest;
    std::optional<nlohmann::ordered_json> receipt;  // none while the action runs
  };
  struct Outcome {
    ExecutionStatus status = ExecutionStatus::Rejected;
    std::optional<std::string> code;
    bool retryable = false;
    std::optional<std::int64_t> appliedAt;
  };

  [[nodiscard]] bool active() const;
  void onRequest(const nlohmann::json &message);
  void onApproved(const nlohmann::json &message);
  void applyMode(const std::string &mode, const nlohmann::json &expiry, bool confirmation);
  void leaveFullControl();
  void onTick();
  void onLease(const nlohmann::json &message);
  void dropLease();
  void pause();
  void clearRecords();

  quvo::async::Task<void> observe(nlohmann::json message);
  quvo::async::Task<void> takeAction(nlohmann::json message);
  [[nodiscard]] std::optional<std::string> refusal(const ActionEnvelope &envelope,
                                                   const std::vector<nlohmann::json> &inputs) const;
  quvo::async::Task<Outcome> run(const ActionEnvelope &envelope, std::vector<nlohmann::json> inputs);
  nlohmann::ordered_json sendReceipt(std::int64_t acceptedAt, const ActionEnvelope *envelope,
                                     const nlohmann::json &raw, const Outcome &outcome,
                                     std::optional<std::string> safeMessage = std::nullopt);
  void releasePressed();

  AgentSessionView &view_;
  std::optional<AgentParticipant> participant_;
  std::string modeInForce_ = "supervised";
  std::optional<std::int64_t> fullControlUntil_, fullControlLimit_;
  quvo::async::Timer fullControlTicker_, leaseTimer_;
  std::optional<std::string> leaseId_;
  std::int64_t leaseEpoch_ = 0;
  std::int64_t revokedEpoch_ = 0;
  std::optional<std::int64_t> leaseExpiry_;
  bool modeUnconfirmed_ = false;
  int decisionCount_ = 0;
  bool secretEntry_ = false;

  std::vector<std::pair<std::string, IssuedObservation>> issuedObservations_;
  std::vector<std::pair<std::string, ActionRecord>> actionRecords_;
  std::int64_t actionRecordsEpoch_ = 0;
  bool actionBusy_ = false;
  std::array<std::uint8_t, 32> receiptKey_{};
};

}  // namespace quvo::app
