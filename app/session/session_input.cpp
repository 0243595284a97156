// RemoteSession: remote input. The viewer's senders and the decoration of its outgoing input;
// the host's checks before anything reaches the desktop, chords pressed and released key by
// key, and the release of held keys and buttons; the viewer's modifier latches on hosts that
// hold them across messages (this host offers none: it refuses input that carries a hold).

#include <glib.h>

#include <algorithm>

#include "app/core/host_channel_error.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/valid_input.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;
using namespace wire;

namespace {

// The reply limit spans five resend periods (5 x 750 = 3750), so a hold outlives a few unanswered
// resends before the viewer gives it up.
constexpr Millis kHoldResendPeriod{750};
constexpr Millis kHoldReplyLimit{3750};

// Only these left-hand keys can be latched; toggleHostModifier() ignores others, right-hand
// modifiers included.
bool latchable(const std::string &key) {
  return key == "ControlLeft" || key == "ShiftLeft" || key == "AltLeft" || key == "MetaLeft";
}

json keyMessage(const std::string &key, bool down) {
  json out = typed("input");
  out["action"] = "key";
  out["key"] = key;
  out["down"] = down;
  return out;
}

json chordMessage(const std::vector<std::string> &keys) {
  json out = typed("input");
  out["action"] = "chord";
  out["keys"] = keys;
  return out;
}

json textMessage(const std::string &text) {
  json out = typed("input");
  out["action"] = "text";
  out["text"] = text;
  return out;
}

// Refusals that _onInput() reports as "not injected" without raising an error; other codes are
// rethrown.
bool quietRefusal(const std::string &code) {
  return code == "CONTROL_DISABLED" || code == "DEVICE_LOCKED" || code == "INPUT_REJECTED";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Viewer: what may be sent

bool RemoteSession::canSendInput() const {
  return !hosting_ && !preview_ && ready() && control_ && !displaySwitching_ && !peerViewOnly_;
}

bool RemoteSession::canSendText() const {
  if (!canSendInput()) {
    return false;
  }
  // The peer's own statement wins either way: a "windows" host that announced false gets no text.
  // The platform name decides only when nothing was announced.
  if (peerText_) {
    return *peerText_;
  }
  return peerPlatform_ == "windows" || peerPlatform_ == "macos" || peerPlatform_ == "linux";
}

void RemoteSession::sendKeyChord(const std::vector<std::string> &keys) {
  if (!canSendInput() || !_validKeyChord(json(keys))) {
    return;
  }
  // A peer without chord support gets single keys, released in reverse: ControlLeft, KeyC becomes
  // Control down, C down, C up, Control up, so the modifier covers the whole press of C.
  if (peerKeyChords_) {
    send(chordMessage(keys));
    return;
  }
  for (const auto &key : keys) {
    send(keyMessage(key, true));
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    send(keyMessage(*it, false));
  }
}

bool RemoteSession::sendText(const std::string &text) {
  if (!canSendText() || !validRemoteText(text)) {
    return false;
  }
  send(textMessage(text));
  return true;
}

void RemoteSession::sendSecureAttention() {
  if (!canSendInput() || !peerSecureAttention_) {
    return;
  }
  // The release goes first so that keys or buttons held earlier are not still down when the second
  // message is handled.
  send(typed("input.release"));
  send(typed("system.sas"));
}

// Stamps a copy of an outgoing input with the current hold ticket, tying it to the set of latched
// keys the viewer believes in. Without a latch the message passes unchanged.
json RemoteSession::_boundToHolds(const json &message) const {
  if (hosting_ || latchedModifiers_.empty() || textOf(message, "type") != "input") {
    return message;
  }
  json out = message;
  out["holdTicket"] = holdTicket_;
  if (auto epoch = _holdEpoch()) {
    out["holdEpoch"] = *epoch;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Host: received input

Task<void> RemoteSession::_onInput(json message) {
  // Keeps the session alive across the awaits below.
  auto self = shared_from_this();
  if (!hosting_) {
    co_return;
  }
  // Counted before the checks, so refused input also supersedes an earlier one. The number goes
  // back to inputFinished(), which ignores it if another input has started since.
  const std::int64_t interaction = _actions->inputStarted();
  // Dropped without a word unless everything allows it now; the session actions still hear
  // that nothing reached the desktop, so an earlier press does not count for this input.
  std::optional<json> checked;
  if (ready() && control_ && permissionStrikes_ == 0 && _now() >= inputPauseUntil_ &&
      NativeHost::canControl()) {
    checked = checkedInput(message);
  }
  // Typing text is a separate ability of the host, so a text message that passed the general check
  // can still be dropped here.
  if (checked && (*checked)["action"].get<std::string>() == "text" &&
      !NativeHost::canTypeText()) {
    checked.reset();
  }
  // This host holds no modifiers across messages, so input bound to a hold is refused.
  if (!checked || _over() || message.contains("holdTicket")) {
    _actions->inputFinished(message, interaction, false);
    co_return;
  }
  const std::string action = (*checked)["action"].get<std::string>();

  bool injected = false;
  std::exception_ptr failure;
  try {
    if (action == "chord") {
      injected = co_await _inputChord((*checked)["keys"].get<std::vector<std::string>>());
    } else {
      // Only the checked fields travel on: nothing the viewer added reaches the desktop.
      co_await NativeHost::input(inputValue(*checked));
      injected = true;
    }
  } catch (const HostChannelError &e) {
    if (!quietRefusal(e.code())) {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The session actions read the received message's own interaction number and epoch.
  _actions->inputFinished(message, interaction, injected);
  // Rethrown only now, so the session actions have already heard that the input failed.
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Presses the keys in order and releases them in reverse: ShiftLeft, Tab gives Shift down, Tab
// down, Tab up, Shift up. True means that each step went through and control still held at the
// end.
Task<bool> RemoteSession::_inputChord(std::vector<std::string> keys) {
  auto self = shared_from_this();
  // A changed number ends the chord even if control_ reads true again by the time an awaited key
  // returns.
  const std::uint64_t generation = controlGeneration_;
  auto current = [this, generation] {
    return controlGeneration_ == generation && ready() && control_ && !_over();
  };
  std::vector<std::pair<std::string, bool>> steps;
  for (const auto &key : keys) {
    steps.emplace_back(key, true);
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    steps.emplace_back(*it, false);
  }
  // co_await is not allowed inside a catch handler, so the exception is carried out of it and
  // rethrown after the release.
  std::exception_ptr failure;
  bool refused = false;
  bool cut = false;
  for (const auto &[key, down] : steps) {
    if (!current()) {
      cut = true;
      break;
    }
    try {
      co_await NativeHost::input(inputValue(keyMessage(key, down)));
    } catch (const HostChannelError &e) {
      // INPUT_REJECTED is not in this pair: it travels on as a failure, and _onInput() then treats
      // it as a quiet refusal.
      if (e.code() == "CONTROL_DISABLED" || e.code() == "DEVICE_LOCKED") {
        refused = true;
      } else {
        failure = std::current_exception();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (refused || failure) {
      break;
    }
  }
  // Asked once more because control can go away while the last key is awaited.
  if (!cut && !refused && !failure && current()) {
    co_return true;
  }
  // A chord cut short must not leave a modifier down.
  co_await _releaseAllInput();
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return false;
}

// Unlike _releaseAllInput(), this lets an exception from the desktop reach the caller.
Task<void> RemoteSession::_onInputRelease() {
  auto self = shared_from_this();
  if (!hosting_ || !control_) {
    co_return;
  }
  _inputReleased();
  co_await NativeHost::releasePressed();
}

// A refusal by the host channel or a host without this ability is only logged, so callers can go
// on with their own cleanup; other exceptions still get out.
Task<void> RemoteSession::_releaseAllInput() {
  auto self = shared_from_this();
  _inputReleased();
  try {
    co_await NativeHost::releasePressed();
  } catch (const HostChannelError &e) {
    g_debug("release of held input refused: %s", e.code().c_str());
  } catch (const HostNotImplementedError &e) {
    g_debug("release of held input not offered by this host: %s", e.what());
  }
}

void RemoteSession::_inputReleased() { ++inputReleaseGeneration_; }

// ---------------------------------------------------------------------------------------
// Viewer: modifier latches

std::optional<std::int64_t> RemoteSession::_holdEpoch() const {
  // The host's session-action epoch binds a hold; without one no hold is possible.
  return hosting_ ? std::nullopt : _actions->wireEpoch();
}

bool RemoteSession::canHoldHostModifiers() const {
  return !hosting_ && approved() && canSendInput() && !reconnectDeadline_ &&
         peerHostModifierHold_ && _holdEpoch().has_value() &&
         (peerPlatform_ == "windows" || peerPlatform_ == "macos");
}

bool RemoteSession::isHostModifierHeld(const std::string &key) const {
  return std::find(latchedModifiers_.begin(), latchedModifiers_.end(), key) !=
         latchedModifiers_.end();
}

bool RemoteSession::hasHostModifierHolds() const { return !latchedModifiers_.empty(); }

// With keys, this states the complete latched set, and an empty list releases the hold. Without
// keys, it only repeats epoch and ticket to keep the hold going.
void RemoteSession::_sendHold(bool withKeys) {
  const auto epoch = _holdEpoch();
  if (!epoch) {
    return;
  }
  json out = typed("input.hold");
  out["epoch"] = *epoch;
  out["ticket"] = holdTicket_;
  if (withKeys) {
    out["keys"] = latchedModifiers_;
  }
  send(out);
}

void RemoteSession::toggleHostModifier(const std::string &key) {
  if (!canHoldHostModifiers() || !latchable(key)) {
    return;
  }
  auto it = std::find(latchedModifiers_.begin(), latchedModifiers_.end(), key);
  if (it != latchedModifiers_.end()) {
    latchedModifiers_.erase(it);
  } else {
    latchedModifiers_.push_back(key);
  }
  // Each change gets a fresh ticket: after a step from 4 to 5, a late reply to 4 no longer matches
  // and cannot confirm or clear the new set.
  holdTicket_ = ++holdTicketCounter_;
  _sendHold(true);
  holdResendTimer_.cancel();
  holdReplyTimer_.cancel();
  if (!latchedModifiers_.empty()) {
    // The timers hold only a weak pointer, so a running hold does not keep the session alive.
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    holdReplyTimer_ = timers_.after(kHoldReplyLimit, [weak] {
      if (auto self = weak.lock()) {
        self->_clearHostModifiers(true);
      }
    });
    holdResendTimer_ = timers_.every(kHoldResendPeriod, [weak] {
      auto self = weak.lock();
      if (!self) {
        return;
      }
      // Checked again at each tick, so a hold ends by itself once input, epoch or connection no
      // longer allow it.
      if (self->canHoldHostModifiers()) {
        self->_sendHold(false);
      } else {
        self->_clearHostModifiers(true);
      }
    });
  }
  _notify();
}

void RemoteSession::releaseHostModifiers() { _clearHostModifiers(true); }

void RemoteSession::_clearHostModifiers(bool sendRelease) {
  // Read before the clear: a call with nothing latched stops the timers but sends and notifies
  // nothing.
  const bool wasEmpty = latchedModifiers_.empty();
  latchedModifiers_.clear();
  holdResendTimer_.cancel();
  holdReplyTimer_.cancel();
  if (wasEmpty) {
    return;
  }
  if (sendRelease && ready()) {
    holdTicket_ = ++holdTicketCounter_;
    _sendHold(true);
  }
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  // Posted rather than called directly, so listeners run after the caller's current step and not
  // in the middle of it.
  quvo::async::postToMain([weak] {
    if (auto self = weak.lock()) {
      self->_notify();
    }
  });
}

void RemoteSession::_onHoldResult(const json &message) {
  if (hosting_ || !canHoldHostModifiers()) {
    return;
  }
  const auto epoch = integerOf(message, "epoch");
  if (!epoch || epoch != _holdEpoch()) {
    return;
  }
  // Handled before the ticket test, so a reset counts even when the reply belongs to an older
  // ticket or nothing is latched any more.
  if (isTrue(message, "resetInput")) {
    ++inputResetCount_;
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    quvo::async::postToMain([weak] {
      if (auto self = weak.lock()) {
        self->_notify();
      }
    });
  }
  if (latchedModifiers_.empty() || integerOf(message, "ticket") != holdTicket_) {
    return;
  }
  if (isTrue(message, "held")) {
    holdReplyTimer_.cancel();
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    // Each confirming reply starts the full limit again.
    holdReplyTimer_ = timers_.after(kHoldReplyLimit, [weak] {
      if (auto self = weak.lock()) {
        self->_clearHostModifiers(true);
      }
    });
  } else {
    // The host already says it holds nothing, so no release is sent back.
    _clearHostModifiers(false);
  }
}

}  // namespace quvo::app
