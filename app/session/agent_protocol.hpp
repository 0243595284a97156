#pragma once
// The AI agent's action protocol: the wire format shared with the bridge program that speaks
// for an agent in a hosted session.
//
// An agent asks for an observation of the shared screen ("agent.observe"), sends one action
// at a time in an envelope that names its lease and the observation it planned on
// ("agent.action"), and gets exactly one receipt per action ("agent.receipt"). Everything
// here is pure: checks of the envelope and the action, the action's lowering to input
// messages, receipts, their canonical JSON and digests. No state and no clock but what the
// caller passes in. When the host applies these rules is `SessionAgent`'s business.
//
// Every check is written by hand over bounded input (no regular expressions): the agent is
// an outside peer.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::app {

inline constexpr const char *kAgentProtocol = "quvo-agent/1.1";
// What a host that can take an agent lists in its "client" report.
inline constexpr const char *kAgentHostProtocol = "quvo-agent/1";
inline constexpr const char *kAgentHostBuild = "0.2.4+18";
inline constexpr const char *kZeroUuid = "00000000-0000-0000-0000-000000000000";

// A malformed envelope or action. The reason stays on this host: the agent only ever hears
// the code INVALID.
class AgentProtocolError : public std::runtime_error {
 public:
  explicit AgentProtocolError(std::string reason)
      : std::runtime_error("AgentProtocolError: " + reason), reason_(std::move(reason)) {}
  [[nodiscard]] const std::string &reason() const { return reason_; }

 private:
  std::string reason_;
};

struct ObservationRef {
  std::string observationId;
  std::int64_t displayIndex = 0;
  std::int64_t layoutRevision = 0;
};

// The checked content of an "envelope".
struct ActionEnvelope {
  std::string actionId;
  std::string idempotencyKey;
  std::string sessionId;
  std::string deviceId;
  std::optional<std::string> jobId;
  std::string leaseToken;
  std::int64_t leaseEpoch = 1;
  std::int64_t policyVersion = 1;
  ObservationRef observation;
  std::int64_t deadlineAt = 0;  // ms since 1970, UTC
  // The normalised action: always with its defaults.
  nlohmann::json action;
};

enum class ExecutionStatus { Applied, Rejected, Cancelled, Failed, Unknown };

[[nodiscard]] const char *toString(ExecutionStatus status);

// The raw "envelope" value to an envelope; `AgentProtocolError` names the first fault.
[[nodiscard]] ActionEnvelope parseActionEnvelope(const nlohmann::json &raw);
// The raw "action" value to its normalised form.
[[nodiscard]] nlohmann::json parseAgentAction(const nlohmann::json &raw);
// A normalised action to the input messages that carry it out, in order.
[[nodiscard]] std::vector<nlohmann::json> lowerAgentAction(const nlohmann::json &action);
// Intermediate moves of a drag that lasts `durationMs`: a move about every 16 ms, at least one.
[[nodiscard]] std::int64_t dragSteps(std::int64_t durationMs);

// The canonical text every digest is taken over: members sorted by key in UTF-16 order, no
// white space, integers as plain digits, other numbers as ECMAScript writes them.
[[nodiscard]] std::string canonicalJson(const nlohmann::json &value);
// A double as ECMAScript's Number-to-String writes it ("null" for NaN and the infinities).
[[nodiscard]] std::string jsNumber(double value);
// A strict UTC instant "YYYY-MM-DDTHH:MM:SS[.f{1,6}]Z" naming a real calendar time, as
// milliseconds since 1970 (fraction below the millisecond dropped); none otherwise.
[[nodiscard]] std::optional<std::int64_t> parseInstant(std::string_view text);
// Milliseconds since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ".
[[nodiscard]] std::string agentInstant(std::int64_t ms);

[[nodiscard]] bool validUuid(std::string_view text);
// 1 to 128 characters of A-Z, a-z, 0-9, ".", "_", ":" and "-".
[[nodiscard]] bool validAgentId(std::string_view text);
// 1 to 512 UTF-16 units, no control character and no lone surrogate.
[[nodiscard]] bool validAgentText(const std::string &text);
[[nodiscard]] bool isHostKey(const std::string &key);

// SHA-256 of the action's canonical JSON, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string argumentDigest(const nlohmann::json &action);
// The digest a receipt shows: the same, but keyed (HMAC-SHA256 with the session's receipt
// key) for typed text, so a receipt never lets anyone confirm a guess of what was typed.
[[nodiscard]] std::string receiptArgumentDigest(const nlohmann::json &action,
                                                std::span<const std::uint8_t> receiptKey);

// The people's text of an outcome: the status's own for everything but "rejected", else the
// code's.
[[nodiscard]] std::string agentSafeMessage(ExecutionStatus status, std::string_view code);

// What a receipt is made from.
struct ReceiptFacts {
  std::int64_t acceptedAt = 0;               // wall-clock ms
  std::optional<std::int64_t> appliedAt;     // wall-clock ms
  std::optional<std::string> delegatorId;    // the participant's onBehalfOfId
  std::optional<std::string> principalId;    // the participant's agentId
  std::optional<std::string> hostDeviceId;
  const ActionEnvelope *envelope = nullptr;  // none when the envelope could not be read
  ExecutionStatus status = ExecutionStatus::Rejected;
  std::int64_t hostMonotonicMs = 0;
  std::optional<std::string> code;
  nlohmann::json rawEnvelope;  // as received
  bool retryable = false;
  std::string safeMessage;
  std::optional<std::string> hostSessionId;
  std::span<const std::uint8_t> receiptKey;
};

// The receipt object: its 23 keys in their fixed order.
[[nodiscard]] nlohmann::ordered_json agentReceipt(const ReceiptFacts &facts);

}  // namespace quvo::app
