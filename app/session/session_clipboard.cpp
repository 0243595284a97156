/*
 * Exchanges plain text with the peer by polling the local clipboard, sending what changed and
 * writing what arrives. Peer messages enter through receive, user choices through allow,
 * setDirection, sendCurrent and apply, and the channel state through connection. Changes of the
 * rules go through _reset, which voids running work by raising generation_ and restarts polling if
 * syncing() holds. Coroutines note that counter before they await the clipboard and compare it
 * afterwards. The permission checks are computed from the flags at each call, so there is no
 * cached answer to keep up to date.
 */
#include "app/session/session_clipboard.hpp"

#include <glib.h>

#include <stdexcept>

#include "app/core/json_fields.hpp"
#include "app/session/session_log.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Task;
using namespace wire;

namespace {

// "none" is deliberately not accepted: it stands for an unusable peer value, and setDirection
// therefore cannot select it.
bool knownDirection(const std::string &value) {
  return value == "both" || value == "send" || value == "receive";
}

// Characters of the JSON string form of one code point, counted in UTF-16 units: quotes and
// backslashes and the five short escapes take two, other control characters six.
std::size_t jsonUnits(gunichar c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      break;
  }
  if (c < 0x20) {
    return 6;
  }
  return c > 0xFFFF ? 2 : 1;
}

}  // namespace

SessionClipboard::SessionClipboard(SessionLink &link, quvo::ui::TextClipboard *clipboard,
                                   Sender sender, Changed changed)
    : SessionExtension(link),
      clipboard_(clipboard),
      sender_(std::move(sender)),
      changed_(std::move(changed)) {}

SessionClipboard::~SessionClipboard() = default;

// ---------------------------------------------------------------------------------------
// Text rules

bool SessionClipboard::validPlainText(std::string_view text) {
  // Validation comes first because the g_utf8 functions below require valid input. With an
  // explicit length, GLib also rejects embedded zero bytes.
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return false;
  }
  std::size_t units = 0;
  std::size_t encoded = 2;  // the quotes
  const char *p = text.data();
  const char *end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    units += c > 0xFFFF ? 2 : 1;
    encoded += jsonUnits(c);
    // Both limits matter. 16,000 quotation marks pass, with 2 + 32,000 = 32,002 encoded
    // characters, but 6,500 control characters fail, with 2 + 39,000 = 39,002, although they are
    // far below the unit limit. Checking inside the loop ends early on huge texts.
    if (units > kMaxTextUnits || encoded >= kMaxJsonChars) {
      return false;
    }
    p = g_utf8_next_char(p);
  }
  return true;
}

bool SessionClipboard::validText(const json &value) {
  return value.is_string() && validPlainText(value.get_ref<const std::string &>());
}

// ---------------------------------------------------------------------------------------
// Derived state

bool SessionClipboard::maySend() const {
  // Both sides' directions must agree. If this side is "both" and the peer "send", maySend is
  // false and mayReceive true; a peer direction of "none" fails both.
  return channelReady_ && enabled_ && peerAllows_ && direction_ != "receive" &&
         (peerDirection_ == "both" || peerDirection_ == "receive");
}

bool SessionClipboard::mayReceive() const {
  return channelReady_ && enabled_ && peerAllows_ && direction_ != "send" &&
         (peerDirection_ == "both" || peerDirection_ == "send");
}

bool SessionClipboard::syncing() const {
  // Directions are left out on purpose of this test: a side that only receives still samples and
  // keeps its baseline, and maySend decides about sending.
  return channelReady_ && enabled_ && peerAllows_ && automatic_ && peerAutomatic_;
}

// ---------------------------------------------------------------------------------------
// The seam

SessionExtension::Intake SessionClipboard::takes(std::string_view type) const {
  if (type == "clipboard.permission") {
    return Intake::Early;
  }
  if (type == "clipboard.transfer" || type == "clipboard" || type == "clipboard.request") {
    return Intake::Connected;
  }
  return Intake::No;
}

Task<void> SessionClipboard::receive(json message) {
  const auto type = textOf(message, "type").value_or("");
  if (type == "clipboard.permission") {
    peerPermission(message);
  } else if (type == "clipboard.transfer") {
    // A missing text becomes JSON null, which validText rejects later, so no separate check is
    // needed.
    json text = message.contains("text") ? message["text"] : json();
    co_await receiveText(std::move(text));
  } else if (type == "clipboard") {
    if (link().hosting()) {
      co_await _legacyText(std::move(message));
    }
  }
  // "clipboard.request": this side never offers to answer requests.
}

void SessionClipboard::onCodeConfirmed() {
  // The host sent nothing and took nothing before its code was confirmed, so what either
  // side announced then never arrived: both say it again now.
  _announce();
}

Task<void> SessionClipboard::close() {
  // The flags fall before _reset so that syncing() is false there and no new timer starts. The
  // raised generation makes a clipboard read still under way drop its result.
  enabled_ = false;
  peerAllows_ = false;
  channelReady_ = false;
  _reset();
  co_return;
}

// ---------------------------------------------------------------------------------------
// Operations of the screen

void SessionClipboard::allow(bool flag) {
  // Setting the same value again must not reach _reset, which would throw away a waiting text.
  if (flag == enabled_) {
    return;
  }
  enabled_ = flag;
  // _reset precedes _changed because the callback is given generation_ and has to see the new
  // value.
  _reset();
  _announce();
  _changed();
}

void SessionClipboard::setDirection(const std::string &direction) {
  if (!knownDirection(direction) || direction == direction_) {
    return;
  }
  direction_ = direction;
  _reset();
  // A peer whose permission had no direction field gets no extra message when only the direction
  // changes.
  if (peerSendsDirection_) {
    _announce();
  }
  _changed();
}

bool SessionClipboard::_sendPermitted(bool legacy) const {
  if (quickExchangeActive_ || direction_ == "receive") {
    return false;
  }
  if (legacy) {
    // The older form is open only until the peer announces a permission; from then on the normal
    // rules apply.
    return channelReady_ && enabled_ && !peerKnown_;
  }
  return maySend();
}

Task<void> SessionClipboard::sendCurrent(bool legacy) {
  if (!_sendPermitted(legacy)) {
    co_return;
  }
  auto hold = link().hold();
  const std::int64_t generation = generation_;
  std::optional<std::string> text = co_await _board().text();
  // The user or the peer may have changed the rules during the read, so permission is checked
  // again and an outdated text is not sent.
  if (generation != generation_ || !_sendPermitted(legacy)) {
    co_return;
  }
  if (!text || !validPlainText(*text)) {
    throw std::runtime_error(kInvalidText);
  }
  json out = typed(legacy ? "clipboard" : "clipboard.transfer");
  out["text"] = *text;
  sender_(out);
  lastSent_ = link().nowMs();
  _changed();
}

void SessionClipboard::requestCurrent() {
  if (mayReceive() && peerAnswersRequests_) {
    sender_(typed("clipboard.request"));
  }
}

Task<void> SessionClipboard::apply() { co_await _applyPending(false); }

// ---------------------------------------------------------------------------------------
// From the engine

void SessionClipboard::connection(bool ready) {
  if (ready == channelReady_) {
    return;
  }
  channelReady_ = ready;
  // What was learned about the peer belongs to the lost channel and goes back to its defaults. The
  // local choices enabled_ and direction_ survive and are announced on the next channel.
  if (!ready) {
    peerAllows_ = false;
    peerKnown_ = false;
    peerAutomatic_ = false;
    peerAnswersRequests_ = false;
    peerDirection_ = "both";
    peerSendsDirection_ = false;
    announcedDirection_.reset();
  }
  _reset();
  if (ready) {
    _announce();
  }
}

void SessionClipboard::peerPermission(const json &message) {
  const bool allows = isTrue(message, "allow");
  const bool automatic = isTrue(message, "auto");
  const bool answers = isTrue(message, "request");
  const json *direction = member(message, "direction");
  peerSendsDirection_ = direction != nullptr;
  // Catches a direction chosen before the peer was known to understand directions. If "both" was
  // announced and the user then picked "send", the peer's first message with a direction triggers
  // a new announcement. _announce records the value, so two sides do not answer each other
  // endlessly.
  if (peerSendsDirection_ && announcedDirection_ != direction_) {
    _announce();
  }
  std::string peerDirection = "both";
  // A missing or null direction means "both", while a number or an unknown word means "none".
  if (direction != nullptr && !direction->is_null()) {
    peerDirection = direction->is_string() && knownDirection(direction->get<std::string>())
                        ? direction->get<std::string>()
                        : std::string("none");
  }
  // A repeated permission changes nothing and must not reset, or it would discard the waiting text
  // and the baseline. Testing peerKnown_ lets the first message through even if it equals the
  // defaults.
  if (peerKnown_ && peerDirection == peerDirection_ && allows == peerAllows_ &&
      automatic == peerAutomatic_ && answers == peerAnswersRequests_) {
    return;
  }
  peerDirection_ = std::move(peerDirection);
  peerAllows_ = allows;
  peerAutomatic_ = automatic;
  peerAnswersRequests_ = answers;
  peerKnown_ = true;
  _reset();
  _changed();
}

Task<void> SessionClipboard::receiveText(json text) {
  if (!mayReceive() || quickExchangeActive_ || !validText(text)) {
    co_return;
  }
  // Only the newest text waits; an earlier one is overwritten.
  pendingText_ = text.get<std::string>();
  lastReceived_ = link().nowMs();
  if (syncing()) {
    // A failed automatic write is swallowed, and the text then waits for apply.
    co_await _applyPending(true);
  } else {
    _changed();
  }
}

void SessionClipboard::quickExchange(bool active) {
  if (active == quickExchangeActive_) {
    return;
  }
  quickExchangeActive_ = active;
  // Raised at both the start and the end, so a read that spans either moment is discarded.
  // generation_ stays as it is, which keeps a waiting text.
  ++exchangeGeneration_;
  baselineKnown_ = false;
}

// ---------------------------------------------------------------------------------------
// Inside

quvo::ui::TextClipboard &SessionClipboard::_board() const {
  if (clipboard_ == nullptr) {
    throw std::runtime_error("The clipboard is not available.");
  }
  return *clipboard_;
}

void SessionClipboard::_changed() {
  if (changed_) {
    changed_(generation_);
  } else {
    link().notify();
  }
}

void SessionClipboard::_announce() {
  if (!channelReady_) {
    return;
  }
  announcedDirection_ = direction_;
  json out = typed("clipboard.permission");
  out["allow"] = enabled_;
  out["auto"] = automatic_;
  out["direction"] = direction_;
  sender_(out);
}

void SessionClipboard::_reset() {
  // Raised even when polling does not restart, since reads and writes under way rely on it to
  // notice the reset.
  ++generation_;
  sampleTimer_.cancel();
  baselineText_.reset();
  pendingText_.reset();
  baselineKnown_ = false;
  if (!syncing()) {
    return;
  }
  // The timer callback uses a raw this, so it first locks the owner's weak pointer and does
  // nothing once the owner is gone.
  std::weak_ptr<void> weak = link().weak();
  auto tick = [weak, this] {
    if (auto alive = weak.lock()) {
      _tick();
    }
  };
  // The first sample is tried at once, so the baseline is normally learned without waiting 850 ms.
  // If a read is still running, the next timer tick does it.
  tick();
  sampleTimer_ = link().timers().every(kSamplePeriod, tick);
}

void SessionClipboard::_tick() {
  if (sampling_ || applying_ || quickExchangeActive_ || !syncing()) {
    return;
  }
  quvo::async::spawn(_sample());
}

Task<void> SessionClipboard::_sample() {
  auto hold = link().hold();
  const std::int64_t generation = generation_;
  const std::int64_t exchange = exchangeGeneration_;
  sampling_ = true;
  std::optional<std::string> text;
  try {
    text = co_await _board().text();
  } catch (...) {
    g_debug("clipboard: sample read failed: %s",
            quvo::async::failureText(std::current_exception()).c_str());
    // After a failed read the old baseline may be outdated, so the next good read only learns
    // again and sends nothing.
    baselineKnown_ = false;
    sampling_ = false;
    co_return;
  }
  if (generation != generation_ || exchange != exchangeGeneration_ || !syncing()) {
    sampling_ = false;
    co_return;
  }
  // With baseline "a", reading "b" sends it once; reading "b" again does not. An empty or invalid
  // text is not sent but still becomes the baseline below.
  if (baselineKnown_ && text != baselineText_ && text && validPlainText(*text) && maySend()) {
    json out = typed("clipboard.transfer");
    out["text"] = *text;
    sender_(out);
    lastSent_ = link().nowMs();
    _changed();
  }
  baselineText_ = std::move(text);
  baselineKnown_ = true;
  sampling_ = false;
}

Task<void> SessionClipboard::_applyPending(bool swallow) {
  if (!pendingText_ || !mayReceive() || applying_ || quickExchangeActive_) {
    co_return;
  }
  auto hold = link().hold();
  const std::int64_t generation = generation_;
  ++exchangeGeneration_;  // a sample reading right now is discarded
  applying_ = true;
  // A copy, because pendingText_ can be replaced or cleared while the write is awaited.
  const std::string text = *pendingText_;
  try {
    co_await _board().setText(text);
  } catch (...) {
    applying_ = false;
    if (!swallow) {
      throw;
    }
    // Written by hand later: the text stays pending for the user.
    g_debug("clipboard: writing received text failed: %s",
            quvo::async::failureText(std::current_exception()).c_str());
    _changed();
    co_return;
  }
  if (generation != generation_) {
    applying_ = false;
    co_return;
  }
  // Making the written text the baseline keeps the next sample from seeing it as newly copied and
  // sending it back.
  baselineText_ = text;
  baselineKnown_ = true;
  // If another text arrived during the write, it differs from the one written and stays waiting.
  if (pendingText_ == text) {
    pendingText_.reset();
  }
  _changed();
  applying_ = false;
}

Task<void> SessionClipboard::_legacyText(json message) {
  // The older form a viewer uses toward a host that never announced a permission.
  if (!enabled_ || (actionBusy_ && actionBusy_()) || direction_ == "send" ||
      (peerKnown_ && !mayReceive())) {
    co_return;
  }
  const json *text = member(message, "text");
  if (text == nullptr || !validText(*text)) {
    co_return;
  }
  auto hold = link().hold();
  co_await _board().setText(text->get<std::string>());
}

}  // namespace quvo::app
