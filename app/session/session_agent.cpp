/*
 * Lets a hosting session take an agent as its remote participant and bounds what that agent may
 * do. Signals set the participant, the mode and the lease; data messages then ask for observations
 * and actions. An action must name a live lease, its epoch and an observation issued here;
 * takeAction and refusal check it, run plays its inputs one at a time, and a receipt answers it.
 * The lease epoch ties leases, observations and action records together. Lease and full control
 * deadlines run on the uptime clock, while envelope deadlines and server expiries are compared
 * with nowMs.
 */
#include "app/session/session_agent.hpp"

#include <glib.h>

#include <algorithm>

#include "app/core/api.hpp"
#include "app/core/host_channel_error.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/native_host.hpp"
#include "app/session/session_log.hpp"
#include "app/session/valid_input.hpp"
#include "app/session/verification_failure.hpp"
#include "platform/async/ops.hpp"
#include "platform/text/random.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf16.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;
using namespace wire;

namespace {

constexpr std::size_t kMaxNameUnits = 60;
// Both bounds count UTF-16 units, not bytes; onLease converts before it compares.
constexpr std::size_t kMinLeaseId = 22;
constexpr std::size_t kMaxLeaseId = 4096;
constexpr int kModeTries = 4;
constexpr const char *kHelperChanged = "The helper changed during the session.";

// A display name from the server: control characters become spaces, then trimmed and held
// to 60 UTF-16 units.
std::string participantName(const json &participant, const char *key) {
  const auto text = textOf(participant, key);
  // This must come before the loop: the GLib calls below assume valid UTF-8 and could step past
  // the end on a cut sequence.
  if (!text || !quvo::text::isValidUtf8(*text)) {
    return {};
  }
  std::string cleaned;
  const char *p = text->data();
  const char *end = p + text->size();
  while (p < end) {
    const char *next = g_utf8_next_char(p);
    const gunichar c = g_utf8_get_char(p);
    // Covers the C0 range, DEL and the C1 range. A space takes the character's place so that words
    // stay apart: "A", newline, "B" becomes "A B".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      cleaned.push_back(' ');
    } else {
      cleaned.append(p, static_cast<std::size_t>(next - p));
    }
    p = next;
  }
  return quvo::text::truncateUtf16(quvo::text::trimmed(cleaned), kMaxNameUnits);
}

// Anything but the exact text "full", a missing key included, reads as supervised, so a malformed
// message ends in the narrower mode.
std::string modeOf(const json &participant, const char *key) {
  return textOf(participant, key) == "full" ? "full" : "supervised";
}

std::optional<std::string> uuidOf(const json &participant, const char *key) {
  auto text = textOf(participant, key);
  return text && validUuid(*text) ? text : std::nullopt;
}

// A JSON integer, or a whole finite number.
std::optional<std::int64_t> wholeNumber(const json *value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  // The JSON library stores parsed non-negative integers as unsigned, so they take the double path
  // below, which is exact up to 2^53. A value too large for int64 is then caught by the range
  // check instead of wrapping.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  const double number = value->get<double>();
  // The bound stays under the int64 maximum of about 9.22e18, which keeps the cast defined. 5.0
  // gives 5, while 5.5 gives nothing.
  if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9e18) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

bool sameText(const std::string &a, const std::string &b) {
  // Lease ids are secrets of a kind: compared without an early exit.
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// These inputs land in whichever window has the focus, so they need a check that pointer input
// does not: refusal looks at the focus seen by the observation, and run sets a guard on each such
// input.
bool keyOrText(const json &input) {
  const auto action = textOf(input, "action");
  return action == "key" || action == "text" || action == "chord";
}

// Judges refusals made before anything was played. A fresh lease or observation can cure codes
// such as LEASE_EXPIRED or STALE_OBSERVATION; run applies a narrower rule of its own.
bool codeRetryable(const std::string &code) { return code != "INVALID" && code != "CONTROL_OFF"; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The participant

std::optional<AgentParticipant> AgentParticipant::from(const json &participant) {
  // No value means the participant is a person, and the class then leaves its agent rules out.
  if (!participant.is_object() || textOf(participant, "kind") != "agent") {
    return std::nullopt;
  }
  AgentParticipant out;
  out.agent = participantName(participant, "agent");
  out.onBehalfOf = participantName(participant, "onBehalfOf");
  out.requestedMode = modeOf(participant, "requestedMode");
  out.mode = modeOf(participant, "mode");
  // Kept as raw JSON because the expiry may be a number or a text instant; applyMode reads both.
  if (const json *expiry = member(participant, "modeExpiresAt")) {
    out.modeExpiresAt = *expiry;
  }
  out.agentId = uuidOf(participant, "agentId");
  out.onBehalfOfId = uuidOf(participant, "onBehalfOfId");
  return out;
}

// Leaves modeExpiresAt out, and writes the two ids only when they were valid UUIDs.
json AgentParticipant::toJson() const {
  json out = json::object();
  out["kind"] = "agent";
  out["agent"] = agent;
  out["onBehalfOf"] = onBehalfOf;
  out["requestedMode"] = requestedMode;
  out["mode"] = mode;
  if (agentId) out["agentId"] = *agentId;
  if (onBehalfOfId) out["onBehalfOfId"] = *onBehalfOfId;
  return out;
}

// ---------------------------------------------------------------------------------------
// The feature's hooks

SessionAgent::SessionAgent(SessionLink &link, AgentSessionView &view)
    : SessionExtension(link), view_(view) {
  // Filled once for each object and handed to agentReceipt with every receipt, so all receipts of
  // one SessionAgent share the key.
  link.random().fill(receiptKey_);
}

bool SessionAgent::active() const { return link().hosting() && participant_.has_value(); }

SessionExtension::Intake SessionAgent::takes(std::string_view type) const {
  if (!active()) {
    return Intake::No;  // a person's session: the agent's types mean nothing
  }
  return type == "agent.observe" || type == "agent.action" || type == "agent.mode-ack"
             ? Intake::Connected
             : Intake::No;
}

// Without an agent everything passes. With one this is a list of what is allowed: a message with
// no text type, or with a type not named here, is turned away, so a new message type stays closed
// to agents until it is added.
bool SessionAgent::admits(const json &message) const {
  if (!active()) {
    return true;
  }
  const json *typeValue = member(message, "type");
  if (typeValue == nullptr || !typeValue->is_string()) {
    return false;
  }
  const auto &type = typeValue->get_ref<const std::string &>();
  if (type == "agent.observe" || type == "agent.action" || type == "agent.mode-ack") {
    return true;
  }
  // An agent acts only through its actions; full control adds the clipboard, the display
  // switch, the shared folder and files.
  if (agentFullControl()) {
    // agentFullControl reads the clock for each message, so these types close at the deadline
    // itself, even before the ticker has changed the mode.
    return type == "clipboard" || type == "clipboard.transfer" ||
           type == "clipboard.permission" || type == "display.select" ||
           type == "folder.request" || type.starts_with("file.");
  }
  return false;
}

// Answers an action that was turned away without going through takeAction. It leaves no action
// record, so the same actionId can be sent again. Only BUSY keeps its name and may be retried;
// every other reason is reported as CONTROL_OFF.
void SessionAgent::refused(const json &message, std::string_view reason) {
  if (!active() || textOf(message, "type") != "agent.action") {
    return;
  }
  const std::int64_t acceptedAt = link().nowMs();
  const json *rawValue = member(message, "envelope");
  const json raw = rawValue != nullptr ? *rawValue : json();
  std::optional<ActionEnvelope> envelope;
  try {
    // An envelope that cannot be parsed still gets a receipt, built from the raw JSON with a null
    // envelope.
    envelope = parseActionEnvelope(raw);
  } catch (const AgentProtocolError &) {
  }
  Outcome outcome;
  outcome.code = reason == "BUSY" ? "BUSY" : "CONTROL_OFF";
  outcome.retryable = reason == "BUSY";
  (void)sendReceipt(acceptedAt, envelope ? &*envelope : nullptr, raw, outcome);
}

// Does not ask for an agent, because "request" is the signal that first names one; onSignal sorts
// out the rest.
bool SessionAgent::takesSignal(std::string_view type, const json &) const {
  return link().hosting() && (type == "request" || type == "approved" || type == "agent.mode" ||
                              type == "agent.lease");
}

Task<void> SessionAgent::onSignal(json message) {
  const std::string type = textOf(message, "type").value_or("");
  if (type == "request") {
    // A request repeated after the approval changes nothing.
    const ProtocolPhase phase = link().phase();
    if (phase == ProtocolPhase::Preparing || phase == ProtocolPhase::Waiting) {
      onRequest(message);
    }
  } else if (type == "approved") {
    onApproved(message);
  } else if (!active()) {
    co_return;  // "agent.mode" and "agent.lease" mean nothing without an agent
  } else if (type == "agent.mode") {
    const json *expiry = member(message, "expiresAt");
    // The true marks this as the server's own word, so supervised arriving here also clears the
    // unconfirmed warning. A missing expiry is passed as null and cannot give full control.
    applyMode(textOf(message, "mode").value_or(""), expiry != nullptr ? *expiry : json(), true);
    link().notify();
  } else if (type == "agent.lease") {
    onLease(message);
  }
  co_return;
}

void SessionAgent::describeClient(json &client) const {
  json protocols = json::array();
  if (agentCapable()) {
    protocols.push_back(kAgentHostProtocol);
  }
  client["agent"] = protocols;
}

// Losing control ends the lease for good; getting control back does not revive it, and the agent
// needs a lease with a higher epoch.
void SessionAgent::onControl(bool granted) {
  if (!granted && active()) {
    dropLease();
    link().notify();
  }
}

// With both deadlines cleared, agentLeaseLive and agentFullControl turn false at once, so nothing
// depends on a timer that has been cancelled.
Task<void> SessionAgent::close() {
  leaseTimer_.cancel();
  fullControlTicker_.cancel();
  leaseExpiry_.reset();
  fullControlUntil_.reset();
  co_return;
}

// ---------------------------------------------------------------------------------------
// State read by the screens

bool SessionAgent::agentFullControl() const {
  // The deadline is compared on every call, so full control ends on time although modeInForce_ may
  // say "full" until the next tick, up to about a second later.
  return active() && modeInForce_ == "full" && fullControlUntil_ &&
         link().uptimeMs() < *fullControlUntil_;
}

std::chrono::milliseconds SessionAgent::agentFullTimeLeft() const {
  if (!agentFullControl()) {
    return std::chrono::milliseconds(0);
  }
  return std::chrono::milliseconds(*fullControlUntil_ - link().uptimeMs());
}

bool SessionAgent::agentLeaseLive() const {
  // Revoking sets revokedEpoch_ to the current epoch: with a lease at epoch 5 the test becomes 5 <
  // 5 and fails until epoch 6 arrives, however much time the old lease had left.
  return leaseId_ && revokedEpoch_ < leaseEpoch_ && leaseExpiry_ &&
         link().uptimeMs() < *leaseExpiry_;
}

bool SessionAgent::agentCapable() const {
  return link().hosting() && !link().unattended() && NativeHost::desktop() &&
         NativeHost::canControl() && NativeHost::agentWindowBindable();
}

// ---------------------------------------------------------------------------------------
// Request, approval and modes

void SessionAgent::onRequest(const json &message) {
  const json *given = member(message, "participant");
  // A request that names no agent clears participant_, which turns active() off for the whole
  // class.
  participant_ = given != nullptr ? AgentParticipant::from(*given) : std::nullopt;
  fullControlLimit_.reset();
  modeUnconfirmed_ = false;
  clearRecords();
  issuedObservations_.clear();
  // Every request starts supervised. The mode it asked for is only kept in requestedMode and
  // grants nothing.
  applyMode("supervised", json(), false);
}

void SessionAgent::onApproved(const json &message) {
  if (!participant_) {
    return;
  }
  const json *given = member(message, "participant");
  const auto named = given != nullptr ? AgentParticipant::from(*given) : std::nullopt;
  if (!named) {
    return;  // the mode stays as it is
  }
  // The request and the approval must name the same agent and the same person behind it; otherwise
  // the approval would reach a participant other than the one first presented.
  if (named->agentId != participant_->agentId || named->onBehalfOfId != participant_->onBehalfOfId) {
    throw VerificationFailure(kHelperChanged);
  }
  // A "full" here takes effect only if decisionStarted has set a limit that is still running;
  // without one applyMode settles on supervised.
  applyMode(named->mode, named->modeExpiresAt, false);
}

// Writes the host user's answer into body and, for full control, sets the limit without which
// applyMode never grants it. The returned count goes back to decisionFailed, which ignores it once
// a later decision or setAgentMode has raised the count.
int SessionAgent::decisionStarted(bool allow, const std::string &agentMode, int fullMinutes,
                                  json &body) {
  // Out of range values are pulled in rather than refused: 0 becomes 1 minute and 90 becomes 60.
  const int minutes = std::clamp(fullMinutes, 1, 60);
  const bool agent = participant_.has_value();
  const bool full = allow && agent && agentMode == "full";
  if (allow && agent) {
    body["agentMode"] = full ? "full" : "supervised";
  }
  if (full) {
    body["fullMinutes"] = minutes;
  }
  const int generation = ++decisionCount_;
  if (full) {
    // Counts from the decision, not from the server's approval, so a slow approval uses up part of
    // the time. 15 minutes is 900000 ms.
    fullControlLimit_ = link().uptimeMs() + std::int64_t(minutes) * 60000;
  } else {
    fullControlLimit_.reset();
  }
  return generation;
}

void SessionAgent::decisionFailed(int generation) {
  if (generation != decisionCount_) {
    return;  // a later decision owns the state
  }
  fullControlLimit_.reset();
  applyMode("supervised", json(), false);
  link().notify();
}

// The one place that changes the mode in force. Full needs the mode "full", a readable expiry
// still ahead and a user limit not yet reached; anything else gives supervised.
void SessionAgent::applyMode(const std::string &mode, const json &expiry, bool confirmation) {
  if (mode != "full" && confirmation) {
    modeUnconfirmed_ = false;
  }
  const bool wasFull = participant_ && modeInForce_ == "full";
  std::optional<std::int64_t> remaining;
  // A number is taken as milliseconds on the nowMs scale and a string as an instant. Both are
  // turned into time remaining and then moved to the uptime clock, so a later change of the wall
  // clock does not shift the deadline.
  if (auto ms = expiry.is_number() ? wholeNumber(&expiry) : std::nullopt) {
    remaining = *ms - link().nowMs();
  } else if (expiry.is_string()) {
    if (auto instant = parseInstant(expiry.get_ref<const std::string &>())) {
      remaining = *instant - link().nowMs();
    }
  }
  fullControlTicker_.cancel();
  const std::int64_t now = link().uptimeMs();
  if (mode == "full" && remaining && *remaining > 0 && fullControlLimit_ &&
      now < *fullControlLimit_) {
    // Never beyond the host user's own approval, whatever the server says.
    fullControlUntil_ = std::min(*fullControlLimit_, now + *remaining);
    // The limit can only shrink. If the user allowed 15 minutes and the server's expiry left 10,
    // the limit becomes 10, and a later message offering more cannot win the other 5 back.
    fullControlLimit_ = fullControlUntil_;
    modeInForce_ = "full";
    std::weak_ptr<void> weak = link().weak();
    // The timer may fire after the owner is gone, so this is touched only once weak has locked;
    // alive then keeps the owner through the tick.
    fullControlTicker_ = link().timers().every(Millis(1000), [this, weak] {
      if (auto alive = weak.lock()) {
        onTick();
      }
    });
  } else {
    // Only a mode that was full loses its limit here. A supervised message that arrives while a
    // decision is still pending leaves the limit just set by decisionStarted in place.
    if (wasFull) {
      fullControlLimit_.reset();  // only a new approval brings full control back
    }
    modeInForce_ = "supervised";
    fullControlUntil_.reset();
  }
  // Comes after all fields are written, so that the view and the listeners called from
  // leaveFullControl already read supervised.
  if (wasFull && !agentFullControl()) {
    g_message("session %s: agent back to supervised", shortId(link().sessionId()).c_str());
    leaveFullControl();
  }
}

void SessionAgent::leaveFullControl() {
  view_.fullControlEnded();
  link().notify();
}

// agentFullControl turns false by the clock alone and tells nobody. This tick turns the lapse into
// a real mode change, which is what reaches the view.
void SessionAgent::onTick() {
  if (!agentFullControl()) {
    applyMode("supervised", json(), false);
  }
  link().notify();  // the screen shows the minutes left
}

// Goes only towards supervised. The host drops full control first and tells the server afterwards,
// so enforcement does not wait for the network.
Task<void> SessionAgent::setAgentMode() {
  auto hold = link().hold();
  if (!active() || !link().sessionId()) {
    co_return;
  }
  fullControlLimit_.reset();
  applyMode("supervised", json(), false);
  modeUnconfirmed_ = false;
  link().notify();
  // Raising the count makes this the latest decision: an earlier run of this loop stops at its
  // next check, and a late decisionFailed changes nothing.
  const int generation = ++decisionCount_;
  const std::string path = "/api/sessions/" + pathSegment(*link().sessionId()) + "/agent-mode";
  json body = json::object();
  body["mode"] = "supervised";
  for (int attempt = 0; attempt < kModeTries; ++attempt) {
    if (attempt > 0) {
      // Waits 1, 2 and 4 seconds before the second, third and fourth try; the first goes out at
      // once.
      co_await quvo::async::sleep(link().timers(), Millis(1000 << (attempt - 1)));
    }
    // Asked before each try, because a new decision or the end of the session may have come during
    // the wait or the last request.
    if (decisionCount_ != generation || link().phase() == ProtocolPhase::Ended ||
        view_.terminal()) {
      co_return;
    }
    bool done = false;
    try {
      (void)co_await link().api().request("POST", path, body);
      done = true;
    } catch (const std::exception &e) {
      g_debug("session %s: return to supervised, try %d: %s",
              shortId(link().sessionId()).c_str(), attempt + 1, e.what());
    }
    if (done) {
      co_return;
    }
  }
  if (decisionCount_ == generation) {
    // The host keeps enforcing supervised; the screen warns until the server confirms.
    modeUnconfirmed_ = true;
    link().notify();
  }
}

// ---------------------------------------------------------------------------------------
// Leases, pauses and secret entry

void SessionAgent::onLease(const json &message) {
  // Closes the current epoch without forgetting it, so agentLeaseLive fails at once and a resend
  // of the same lease is refused below.
  if (isTrue(message, "revoked")) {
    revokedEpoch_ = leaseEpoch_;
    leaseTimer_.cancel();
    pause();
    return;
  }
  const auto id = textOf(message, "leaseId");
  const auto epoch = wholeNumber(member(message, "epoch"));
  const auto expiresIn = wholeNumber(member(message, "expiresInMs"));
  // One UTF-16 unit takes at most three bytes of UTF-8, so text over 12288 bytes cannot fit 4096
  // units and is refused without counting.
  if (!id || id->size() > kMaxLeaseId * 3) {
    return;
  }
  const std::size_t units = quvo::text::utf16Length(*id);
  // Epochs never go back and must lie above the revoked one: after a revocation at epoch 4,
  // another lease for 4 is refused and 5 is taken. A missing or unreadable number is refused as
  // well.
  if (units < kMinLeaseId || units > kMaxLeaseId || !epoch || *epoch < 1 ||
      *epoch <= revokedEpoch_ || *epoch < leaseEpoch_ || !expiresIn || *expiresIn < 1) {
    return;
  }
  if (*epoch == leaseEpoch_ && !(leaseId_ && sameText(*leaseId_, *id))) {
    return;  // the same epoch renews only the same lease
  }
  leaseId_ = *id;
  leaseEpoch_ = *epoch;
  // The sender gives a duration rather than an instant, so its clock does not matter. The cap
  // holds whatever length was asked for.
  const std::int64_t lasts = std::min(*expiresIn, kMaxLeaseMs);
  leaseExpiry_ = link().uptimeMs() + lasts;
  // A lease may lower the mode but never raise it; full control comes only through an approval or
  // a mode signal.
  if (textOf(message, "mode") == "supervised" && modeInForce_ == "full") {
    applyMode("supervised", json(), false);
  }
  std::weak_ptr<void> weak = link().weak();
  // The callback asks agentLeaseLive again, so a firing that meets a lease renewed in the meantime
  // releases nothing.
  leaseTimer_ = link().timers().after(Millis(lasts), [this, weak] {
    if (auto alive = weak.lock(); alive && !agentLeaseLive()) {
      pause();
    }
  });
  link().notify();
}

// Marks the epoch as revoked as well as clearing the expiry, so that a renewal under the same
// epoch cannot bring the lease back. The max keeps revokedEpoch_ from moving down.
void SessionAgent::dropLease() {
  leaseTimer_.cancel();
  leaseExpiry_.reset();
  revokedEpoch_ = std::max(revokedEpoch_, leaseEpoch_);
}

// Changes no lease state itself; callers use it once the lease has ended, so that keys or buttons
// the agent held do not stay down.
void SessionAgent::pause() {
  link().notify();
  if (link().hosting() && link().control()) {
    releasePressed();
  }
}

void SessionAgent::releasePressed() {
  std::weak_ptr<void> weak = link().weak();
  // Runs detached, so timer callbacks and other plain functions can start it without waiting. The
  // lambda takes its data as a parameter and captures nothing, because captures would die with the
  // closure while the coroutine is still suspended.
  quvo::async::spawn([](std::weak_ptr<void> weak) -> Task<void> {
    try {
      co_await NativeHost::releasePressed();
    } catch (const std::exception &e) {
      g_debug("agent: releasing pressed input: %s", e.what());
    }
    (void)weak;
  }(weak));
}

void SessionAgent::setSecretEntry(bool on) {
  if (!link().hosting() || on == secretEntry_) {
    return;
  }
  // Set before the view is called and input is released, so whatever those calls reach already
  // sees secret entry on.
  secretEntry_ = on;
  view_.setCaptureEnabled(!on);
  if (on) {
    // Ids issued earlier must not outlive the secret entry: when it ends, an action naming one
    // gets STALE_OBSERVATION and the agent has to observe again.
    issuedObservations_.clear();
    releasePressed();
  }
  link().notify();
}

// Stamps the empty list with the current epoch; takeAction compares that stamp to tell when the
// list is out of date.
void SessionAgent::clearRecords() {
  actionRecords_.clear();
  actionRecordsEpoch_ = leaseEpoch_;
}

// ---------------------------------------------------------------------------------------
// Observations and actions

Task<void> SessionAgent::receive(json message) {
  const std::string type = textOf(message, "type").value_or("");
  if (type == "agent.observe") {
    co_await observe(std::move(message));
  } else if (type == "agent.action") {
    co_await takeAction(std::move(message));
  }
  // "agent.mode-ack" is admitted and has no effect.
}

// Issues the observation id that later actions must name, and stores beside it the facts refusal
// will compare.
Task<void> SessionAgent::observe(json message) {
  auto hold = link().hold();
  json request = nullptr;
  if (const json *given = member(message, "request")) {
    // The request id is echoed only if it is a whole number or a valid agent id; anything else is
    // answered with null.
    if (wholeNumber(given) ||
        (given->is_string() && validAgentId(given->get_ref<const std::string &>()))) {
      request = *given;
    }
  }
  json answer = typed("agent.observation");
  answer["request"] = request;
  if (!secretEntry_) {
    bool onApprovedDisplay = false;
    try {
      // If the query fails, the flag stays false: pointer actions remain possible, but key and
      // text actions on this observation are refused as UNSEEN_WINDOW.
      onApprovedDisplay = (co_await NativeHost::foregroundTarget()).onApprovedDisplay;
    } catch (const std::exception &e) {
      g_debug("agent: focus query: %s", e.what());
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (const auto source = view_.captureSourceId()) {
      std::optional<CaptureSize> size;
      try {
        size = co_await NativeHost::captureSize(*source);
      } catch (const std::exception &e) {
        g_debug("agent: capture size: %s", e.what());
      }
      // The capture source can change while the size is being fetched. A size that belongs to the
      // former source is dropped, and the rectangle goes out as 0 by 0.
      if (size && view_.captureSourceId() == source) {
        width = size->width;
        height = size->height;
      }
    }
    // Secret entry may have begun during the awaits above. Then no id is issued and the paused
    // answer below is sent instead.
    if (!secretEntry_) {
      const std::string id = "obs-" + link().random().hex(12);
      // New entries go to the back, so the first is the oldest and the one to give up. An action
      // that still names it is refused as stale.
      if (issuedObservations_.size() >= kMaxObservations) {
        issuedObservations_.erase(issuedObservations_.begin());
      }
      IssuedObservation issued;
      // Read after the awaits and stored with none in between, so display, layout and epoch all
      // belong to the same moment.
      issued.displayIndex = view_.agentDisplayIndex();
      issued.layoutRevision = view_.layoutRevision();
      issued.leaseEpoch = leaseEpoch_;
      issued.issuedAt = link().uptimeMs();
      issued.onApprovedDisplay = onApprovedDisplay;
      issuedObservations_.emplace_back(id, issued);
      answer["observationId"] = id;
      answer["displayIndex"] = issued.displayIndex;
      answer["layoutRevision"] = issued.layoutRevision;
      json rect = json::object();
      rect["x"] = 0;
      rect["y"] = 0;
      rect["width"] = width;
      rect["height"] = height;
      answer["captureRect"] = rect;
      answer["hostMonotonicMs"] = std::max<std::int64_t>(0, issued.issuedAt);
      link().send(answer);
      co_return;
    }
  }
  answer["paused"] = "secret_entry";
  link().send(answer);
}

Task<void> SessionAgent::takeAction(json message) {
  auto hold = link().hold();
  const std::int64_t acceptedAt = link().nowMs();
  const json *rawValue = member(message, "envelope");
  const json raw = rawValue != nullptr ? *rawValue : json();
  std::optional<ActionEnvelope> parsed;
  try {
    parsed = parseActionEnvelope(raw);
  } catch (const AgentProtocolError &e) {
    g_debug("agent: envelope refused: %s", e.reason().c_str());
  }
  Outcome outcome;  // rejected, not retryable
  if (!parsed) {
    outcome.code = "INVALID";
    (void)sendReceipt(acceptedAt, nullptr, raw, outcome);
    co_return;
  }
  const ActionEnvelope envelope = std::move(*parsed);
  // A repeat from the former epoch does not run again although its record is gone, since refusal
  // stops the old epoch in its envelope.
  if (actionRecordsEpoch_ != leaseEpoch_) {
    clearRecords();  // records live for one lease epoch
  }
  const std::string digest = argumentDigest(envelope.action);
  auto record = std::find_if(actionRecords_.begin(), actionRecords_.end(),
                             [&](const auto &entry) { return entry.first == envelope.actionId; });
  // While its record is kept, an actionId runs once. The same id with other arguments is a
  // conflict, with a stored receipt it gets that receipt, and without one it is still running and
  // gets BUSY.
  if (record != actionRecords_.end()) {
    if (record->second.argumentDigest != digest) {
      outcome.code = "IDEMPOTENCY_CONFLICT";
    } else if (record->second.receipt) {
      // The same receipt again, unchanged.
      nlohmann::ordered_json again = nlohmann::ordered_json::object();
      again["type"] = "agent.receipt";
      again["receipt"] = *record->second.receipt;
      view_.sendText("agent.receipt", again.dump());
      co_return;
    } else {
      outcome.code = "BUSY";
      outcome.retryable = true;
    }
    (void)sendReceipt(acceptedAt, &envelope, raw, outcome);
    co_return;
  }
  // Tested after the lookup, so a repeat of a finished action still gets its receipt while another
  // action runs.
  if (actionBusy_) {
    outcome.code = "BUSY";
    outcome.retryable = true;
    (void)sendReceipt(acceptedAt, &envelope, raw, outcome);
    co_return;
  }

  std::vector<json> inputs;
  std::optional<std::string> code;
  try {
    // Lowered before the gate because refusal needs to know whether any input is a key or text.
    inputs = lowerAgentAction(envelope.action);
    code = refusal(envelope, inputs);
    if (!code) {
      for (json &input : inputs) {
        // All inputs are checked before the first is played, so one bad input refuses the whole
        // action instead of leaving it half done.
        auto checked = checkedInput(input);
        if (!checked) {
          code = "INVALID";
          break;
        }
        input = std::move(*checked);
      }
    }
    if (!code && textOf(envelope.action, "type") == "type_text" && !NativeHost::canTypeText()) {
      code = "INVALID";
    }
  } catch (const std::exception &e) {
    g_debug("agent: action refused: %s", e.what());
    code = "INVALID";
  }
  if (code) {
    outcome.code = code;
    outcome.retryable = codeRetryable(*code);
    (void)sendReceipt(acceptedAt, &envelope, raw, outcome);
    co_return;
  }

  if (actionRecords_.size() >= kMaxActionRecords) {
    actionRecords_.erase(actionRecords_.begin());
  }
  // Entered before the run starts; the empty receipt is what marks the action as running. Refused
  // actions never get this far and leave no record.
  actionRecords_.emplace_back(envelope.actionId, ActionRecord{digest, std::nullopt});
  actionBusy_ = true;
  // Runs beside the data chain: what arrives meanwhile is answered (BUSY) at once.
  quvo::async::spawn([](SessionAgent *self, std::shared_ptr<void> hold, std::int64_t acceptedAt,
                        ActionEnvelope envelope, json raw, std::vector<json> inputs) -> Task<void> {
    // self is a bare pointer, and the hold parameter keeps its owner alive until this coroutine
    // ends.
    Outcome outcome;
    try {
      outcome = co_await self->run(envelope, std::move(inputs));
    } catch (const std::exception &e) {
      g_debug("agent: action run: %s", e.what());
      // An exception out of run does not tell how many inputs were applied, so the receipt says
      // Unknown rather than Failed.
      outcome.status = ExecutionStatus::Unknown;
      outcome.code = "HOST_ERROR";
    }
    auto receipt = self->sendReceipt(acceptedAt, &envelope, raw, outcome);
    // Looked up again because a new epoch or request may have cleared the list during the run; an
    // iterator kept from before would dangle.
    auto record = std::find_if(self->actionRecords_.begin(), self->actionRecords_.end(),
                               [&](const auto &entry) { return entry.first == envelope.actionId; });
    if (record != self->actionRecords_.end() && !record->second.receipt) {
      record->second.receipt = std::move(receipt);
    }
    self->actionBusy_ = false;
    (void)hold;
  }(this, std::move(hold), acceptedAt, envelope, raw, std::move(inputs)));
}

// The first failing check names the code, so their order matters to the agent. Nothing is changed
// here, and run repeats the checks whose answer can change while inputs are played.
std::optional<std::string> SessionAgent::refusal(const ActionEnvelope &envelope,
                                                 const std::vector<json> &inputs) const {
  const auto &sessionId = link().sessionId();
  if (!sessionId || envelope.sessionId != *sessionId) {
    return "INVALID";
  }
  // The device is compared only when the view knows its own id.
  if (const auto device = view_.deviceId(); device && envelope.deviceId != *device) {
    return "INVALID";
  }
  if (secretEntry_) {
    return "SECRET_ENTRY";
  }
  if (!link().control() || !link().ready() || view_.permissionStrikes() > 0 ||
      !NativeHost::canControl()) {
    return "CONTROL_OFF";
  }
  // Must come before the token comparison: a live lease guarantees that leaseId_ has a value to
  // dereference.
  if (!agentLeaseLive()) {
    return "LEASE_EXPIRED";
  }
  if (envelope.leaseEpoch != leaseEpoch_) {
    return "STALE_EPOCH";
  }
  if (!sameText(envelope.leaseToken, *leaseId_)) {
    return "LEASE_EXPIRED";
  }
  const std::int64_t displayIndex = view_.agentDisplayIndex();
  const std::int64_t revision = view_.layoutRevision();
  // Comes before the lookup so that a display switch is reported as such and not as a stale
  // observation.
  if (envelope.observation.displayIndex != displayIndex) {
    return "DISPLAY_CHANGED";
  }
  auto issued = std::find_if(issuedObservations_.begin(), issuedObservations_.end(), [&](const auto &entry) {
    return entry.first == envelope.observation.observationId;
  });
  if (issued == issuedObservations_.end()) {
    return "STALE_OBSERVATION";
  }
  const IssuedObservation &observation = issued->second;
  // Knowing the id is not enough: the facts stored with it must still hold now. An age of exactly
  // kObservationLifeMs passes, one millisecond more does not. A running input pause is reported
  // under the same code.
  if (observation.leaseEpoch != leaseEpoch_ || observation.displayIndex != displayIndex ||
      observation.layoutRevision != revision ||
      link().uptimeMs() - observation.issuedAt > kObservationLifeMs ||
      envelope.observation.layoutRevision != revision ||
      link().nowMs() < view_.inputPauseUntil()) {
    return "STALE_OBSERVATION";
  }
  if (!observation.onApprovedDisplay && std::any_of(inputs.begin(), inputs.end(), keyOrText)) {
    return "UNSEEN_WINDOW";
  }
  if (link().nowMs() > envelope.deadlineAt + kDeadlineGraceMs) {
    return "DEADLINE";
  }
  return std::nullopt;
}

// Plays the inputs in order and stops at the first that cannot go on. applied counts those the
// host accepted, and decides whether a stop means Rejected, with nothing done, or Cancelled.
Task<SessionAgent::Outcome> SessionAgent::run(const ActionEnvelope &envelope,
                                              std::vector<json> inputs) {
  // A drag's moves are spread over its duration, to the microsecond over the whole drag.
  std::int64_t paceUs = 0;
  if (textOf(envelope.action, "type") == "drag") {
    const std::int64_t duration = envelope.action.at("durationMs").get<std::int64_t>();
    // If dragSteps gave 29 for 500 ms, this would be 500000 / 30 = 16666 microseconds for each
    // move.
    paceUs = duration * 1000 / (dragSteps(duration) + 1);
  }
  // A renewal within the same epoch lets the action carry on; a lease with a new epoch stops it.
  const std::int64_t epoch0 = leaseEpoch_;
  std::int64_t applied = 0;
  std::int64_t owedUs = 0;
  bool pressed = false;
  Outcome outcome;
  auto stop = [&](const char *code) {
    outcome.status = applied > 0 ? ExecutionStatus::Cancelled : ExecutionStatus::Rejected;
    outcome.code = code;
  };
  for (json &input : inputs) {
    const bool pointerInput = textOf(input, "action") == "pointer";
    if (pressed && paceUs > 0 && pointerInput) {
      // The part below a millisecond is carried over, not lost. At 16666 the first wait is 16 ms
      // with 666 kept, the next sum is 17332, so 17 ms with 332 kept.
      owedUs += paceUs;
      const std::int64_t waitMs = owedUs / 1000;
      owedUs -= waitMs * 1000;
      if (waitMs > 0) {
        co_await quvo::async::sleep(link().timers(), Millis(waitMs));
      }
    }
    // Checked for every input, because control, phase or lease can change during the waits and
    // during the host call itself.
    if (!link().control() || !link().ready() || link().phase() == ProtocolPhase::Ended ||
        view_.terminal()) {
      stop("CONTROL_OFF");
      break;
    }
    if (!agentLeaseLive()) {
      stop("LEASE_EXPIRED");
      break;
    }
    if (leaseEpoch_ != epoch0) {
      stop("STALE_EPOCH");
      break;
    }
    if (link().nowMs() > envelope.deadlineAt + kDeadlineGraceMs) {
      stop("DEADLINE");
      break;
    }
    view_.touchActivity();
    if (keyOrText(input)) {
      input["guardForeground"] = true;  // the host refuses it unless the focus is shared
    }
    const bool down = textOf(input, "phase") == "down";
    std::optional<std::string> hostCode;
    bool otherFailure = false;
    try {
      co_await NativeHost::input(inputValue(input));
    } catch (const HostChannelError &e) {
      hostCode = e.code();
    } catch (const std::exception &e) {
      g_debug("agent: input failed: %s", e.what());
      otherFailure = true;
    }
    // With these two codes the host declined the input, so what was applied is known and stop can
    // choose the status.
    if (hostCode && (*hostCode == "CONTROL_DISABLED" || *hostCode == "UNSEEN_WINDOW")) {
      stop(*hostCode == "CONTROL_DISABLED" ? "CONTROL_OFF" : "UNSEEN_WINDOW");
      break;
    }
    if (hostCode || otherFailure) {
      // If the third input fails, two were applied and the result is uncertain, hence Unknown; a
      // failure on the first is plainly Failed.
      outcome.status = applied > 0 ? ExecutionStatus::Unknown : ExecutionStatus::Failed;
      outcome.code = hostCode ? *hostCode : std::string("HOST_ERROR");
      break;
    }
    ++applied;
    // Stays true after the first press, so the release is paced like the moves, while the press
    // itself goes out without delay.
    pressed = pressed || down;
  }
  // No code means the loop reached its end; an action with no inputs also counts as applied.
  if (!outcome.code) {
    outcome.status = ExecutionStatus::Applied;
    outcome.appliedAt = link().nowMs();
  } else {
    // Nothing stays pressed after an action that did not finish.
    try {
      co_await NativeHost::releasePressed();
    } catch (const std::exception &e) {
      g_debug("agent: releasing pressed input: %s", e.what());
    }
  }
  // Only a rejection qualifies, as nothing was played and a retry cannot double it. The record
  // keeps this receipt, so the retry needs a new actionId.
  outcome.retryable = outcome.status == ExecutionStatus::Rejected && outcome.code &&
                      (*outcome.code == "LEASE_EXPIRED" || *outcome.code == "UNSEEN_WINDOW");
  co_return outcome;
}

// Builds and sends the receipt, then returns it so that the action runner can store it for
// repeats; refusals discard it. envelope is null when parsing failed, and raw then carries what
// was received.
nlohmann::ordered_json SessionAgent::sendReceipt(std::int64_t acceptedAt,
                                                 const ActionEnvelope *envelope, const json &raw,
                                                 const Outcome &outcome,
                                                 std::optional<std::string> safeMessage) {
  ReceiptFacts facts;
  facts.acceptedAt = acceptedAt;
  facts.appliedAt = outcome.appliedAt;
  if (participant_) {
    facts.delegatorId = participant_->onBehalfOfId;
    facts.principalId = participant_->agentId;
  }
  facts.hostDeviceId = view_.deviceId();
  facts.envelope = envelope;
  facts.status = outcome.status;
  facts.hostMonotonicMs = link().uptimeMs();
  facts.code = outcome.code;
  facts.rawEnvelope = raw;
  facts.retryable = outcome.retryable;
  facts.safeMessage = safeMessage ? *safeMessage
                                  : agentSafeMessage(outcome.status, outcome.code.value_or(""));
  facts.hostSessionId = link().sessionId();
  facts.receiptKey = receiptKey_;
  nlohmann::ordered_json receipt = agentReceipt(facts);
  // The ordered type keeps the keys in the order they were added, so a stored receipt is written
  // out as the same text when it is sent again.
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["type"] = "agent.receipt";
  message["receipt"] = receipt;
  view_.sendText("agent.receipt", message.dump());
  g_debug("session %s: agent receipt %s %s", shortId(link().sessionId()).c_str(),
          toString(outcome.status), outcome.code.value_or("").c_str());
  return receipt;
}

}  // namespace quvo::app
