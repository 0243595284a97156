// Fuzz target: the host's reading of an agent's "agent.action" (the envelope and action
// checks, the lowering, the digests and the receipt), with the promises the host relies on
// checked for every input: a parsed envelope reads back to itself from its normalised action,
// every input it lowers to passes the host's own input check, and a receipt can always be
// built, from a parsed envelope or from the raw values alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/session/agent_protocol.hpp"
#include "app/session/valid_input.hpp"
#include "platform/text/json_nesting.hpp"

namespace {

void fail(const char *what, const nlohmann::json &value) {
  std::fprintf(stderr, "%s: %s\n", what,
               value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::abort();
}

constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // The session's intake bounds come first; the parsers see what passed them.
  if (size > 40000 || !quvo::text::jsonNestingWithin(text, 32)) return 0;
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return 0;
  // Either the whole message or its "envelope" is the envelope, so both shapes get explored.
  const nlohmann::json raw =
      message.is_object() && message.contains("envelope") ? message["envelope"] : message;

  std::optional<quvo::app::ActionEnvelope> envelope;
  try {
    envelope = quvo::app::parseActionEnvelope(raw);
  } catch (const quvo::app::AgentProtocolError &) {
  }
  // The action parser alone, on whatever stands where an action would.
  if (raw.is_object() && raw.contains("action")) {
    try {
      const auto action = quvo::app::parseAgentAction(raw["action"]);
      if (quvo::app::parseAgentAction(action) != action) fail("normalising twice changes it", action);
      for (const auto &input : quvo::app::lowerAgentAction(action)) {
        if (!quvo::app::validInput(input)) fail("a lowered input is not valid", input);
      }
      if (quvo::app::argumentDigest(action).size() != 64) fail("digest length", action);
    } catch (const quvo::app::AgentProtocolError &) {
    }
  }

  quvo::app::ReceiptFacts facts;
  facts.acceptedAt = 1'700'000'000'000;
  facts.envelope = envelope ? &*envelope : nullptr;
  facts.code = "INVALID";
  facts.rawEnvelope = raw;
  facts.safeMessage = quvo::app::agentSafeMessage(quvo::app::ExecutionStatus::Rejected, "INVALID");
  facts.receiptKey = kKey;
  const auto receipt = quvo::app::agentReceipt(facts);
  if (receipt.size() != 23) fail("receipt keys", nlohmann::json::parse(receipt.dump()));
  return 0;
}
