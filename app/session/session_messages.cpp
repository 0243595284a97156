// RemoteSession: the control channel "quvo" — binding it, the intake of received text with
// its back-pressure and one-at-a-time handling, the gates on both directions, the table of
// message types, the announcements each side makes when the channel becomes ready, chat and
// annotation marks.

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_log.hpp"
#include "app/core/json_fields.hpp"
#include "platform/text/json_nesting.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;

using nlohmann::json;
using quvo::async::Task;
using namespace wire;

namespace {

// Types taken once approved, before the connection is up: announcements that describe the
// peer. Features add their own (`SessionExtension::Intake::Early`).
constexpr std::array<const char *, 8> kEarlyTypes = {
    "clipboard.permission", "input.capabilities", "share.state",      "media.leg",
    "viewer.capabilities",  "display.access",     "display.available", "folder.access"};

// An absent value matches no name, so callers need no separate check: a message without a type
// counts as none of the listed ones.
bool oneOf(const std::optional<std::string> &value, std::initializer_list<const char *> names) {
  if (!value) {
    return false;
  }
  return std::any_of(names.begin(), names.end(), [&](const char *n) { return *value == n; });
}

json chatMessage(const std::string &text) {
  json out = typed("chat");
  out["text"] = text;
  return out;
}

json pointMessage(double x, double y) {
  json out = typed("annotation");
  out["x"] = x;
  out["y"] = y;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The channel

void RemoteSession::_incomingChannel(quvo::webrtc::DataChannelPtr channel) {
  // Ownership ends in one of three ways: bound as the main channel, handed to the first feature
  // that takes the label, or closed at the bottom.
  if (!channel) {
    return;
  }
  if (_over()) {
    channel->close();
    return;
  }
  const std::string label = channel->label();
  if (label == "quvo") {
    // Only the viewer adopts an incoming "quvo", and only while it has none. Otherwise control
    // falls through to the close below, so a later channel cannot replace the bound one.
    if (!hosting_ && !dataChannel_) {
      _bindData(std::move(channel));
      return;
    }
  } else {
    for (const auto &feature : extensions_) {
      if (feature->takesChannel(label)) {
        feature->onChannel(std::move(channel));
        return;
      }
    }
  }
  // A second "quvo", a "quvo" reaching the host, and every label no feature takes.
  g_debug("session %s: closing data channel \"%s\"", shortId(sessionId_).c_str(),
          loggableType(label).c_str());
  channel->close();
}

void RemoteSession::_bindData(quvo::webrtc::DataChannelPtr channel) {
  // Stored before the callbacks are set, because each of them compares `dataChannel_` with the
  // channel it was made for and does nothing on a mismatch.
  dataChannel_ = channel;
  // The session holds the channel and the channel holds these callbacks, so a strong pointer here
  // would keep both alive forever. `raw` is only compared, never dereferenced.
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  const quvo::webrtc::DataChannel *raw = channel.get();
  channel->setOnText([weak, raw](const std::string &text) {
    auto session = weak.lock();
    if (session && session->dataChannel_.get() == raw) {
      session->receiveMessage(text);
    }
  });
  channel->setOnBinary([](const std::vector<std::uint8_t> &) {});  // never used on "quvo"
  auto stateChanged = [weak, raw] {
    auto session = weak.lock();
    if (session && session->dataChannel_.get() == raw) {
      session->_announceTools();
      session->_notify();
    }
  };
  channel->setOnOpen(stateChanged);
  channel->setOnClose(stateChanged);
  // The channel may already be open when it is bound, and then no open event need follow; this
  // call covers that case. If it is not ready yet, `_announceTools` stops early and the open
  // callback runs it again.
  _announceTools();
}

// ---------------------------------------------------------------------------------------
// Intake

void RemoteSession::receiveMessage(const std::string &text) {
  // Length and nesting are checked on the raw text, before the parser spends memory or stack on
  // it. Both kinds of excess are dropped without an answer.
  if (quvo::text::utf16Length(text) > kMaxMessageUnits) {
    return;
  }
  if (!quvo::text::jsonNestingWithin(text, kMaxMessageDepth)) {
    return;
  }
  json message;
  try {
    message = json::parse(text);
  } catch (const json::exception &e) {
    // The text itself is the peer's and is not logged.
    g_debug("session %s: undecodable message dropped (%d)", shortId(sessionId_).c_str(), e.id);
    return;
  }
  if (!message.is_object()) {
    return;
  }
  // The peer's end skips the backlog check, the queue and the phase gates, so it takes effect even
  // while a slow message is being handled or the queue is full.
  if (_receivePeerEnd(message)) {
    return;
  }
  if (!_roomFor(message)) {
    _refuse(message, "BUSY");
    return;
  }
  // Channel and generation are noted on arrival and compared when the message's turn comes. A
  // message queued at generation 3 is skipped if the connection was lost meanwhile, since
  // `_announceTools` has then moved the count to 4.
  const quvo::webrtc::DataChannel *channel = dataChannel_.get();
  const std::uint64_t generation = connectionGeneration_;
  // Counts messages waiting plus the one being handled. Each increment here is paired with the
  // decrement in `_dataStep`, and `_roomFor` reads the count.
  ++pendingPackets_;
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  (void)dataChain_.add([weak, channel, generation, message]() {
    return _dataStep(weak, channel, generation, message);
  });
}

Task<void> RemoteSession::_dataStep(std::weak_ptr<RemoteSession> weak,
                                    const quvo::webrtc::DataChannel *channel,
                                    std::uint64_t generation, json message) {
  // The strong pointer keeps the session alive while the message is handled. If the session is
  // already gone, its counter went with it and there is nothing to give back.
  auto self = weak.lock();
  if (!self) {
    co_return;
  }
  std::exception_ptr failure;
  // Messages queued before a channel change or a loss of readiness are stale.
  if (self->dataChannel_.get() == channel && self->connectionGeneration_ == generation) {
    try {
      co_await self->_packet(std::move(message));
    } catch (...) {
      // The exception is carried past the decrement, so a message that failed still frees its
      // place in the backlog before `_fail` runs.
      failure = std::current_exception();
    }
  }
  // Runs for stale messages too; skipping it for them would leave the count too high and in time
  // make `_roomFor` refuse everything.
  --self->pendingPackets_;
  if (failure) {
    self->_fail(failure);
  }
}

// Works in three bands: below `kSheddingBacklog` everything enters, from `kFullBacklog` on nothing
// does, and between them only annotations and pointer moves are turned away. A lost move is made
// up for by the next one, whereas a lost button or key change would alter what the input means, so
// a pointer message of another phase still enters in the middle band.
bool RemoteSession::_roomFor(const json &message) const {
  if (pendingPackets_ >= kFullBacklog) {
    return false;
  }
  if (pendingPackets_ < kSheddingBacklog) {
    return true;
  }
  // The most frequent and least important traffic goes first.
  const auto type = textOf(message, "type");
  if (type == "annotation") {
    return false;
  }
  return !(type == "input" && textOf(message, "action") == "pointer" &&
           textOf(message, "phase") == "move");
}

// True means the message was consumed and must not be queued as well.
bool RemoteSession::_receivePeerEnd(const json &message) {
  if (textOf(message, "type") != "session.end") {
    return false;
  }
  _peerSessionEnd();
  return true;
}

void RemoteSession::_refuse(const json &message, const char *reason) {
  // Refused messages are dropped; a feature that owes its peer an answer to each message
  // (the agent's receipts) gives it.
  g_debug("session %s: refused %s in phase %s (%s)", shortId(sessionId_).c_str(),
          loggableType(textOf(message, "type").value_or("")).c_str(), toString(phase_), reason);
  for (const auto &feature : extensions_) {
    feature->refused(message, reason);
  }
}

// ---------------------------------------------------------------------------------------
// Admission

bool RemoteSession::_takenEarly(const std::string &type) const {
  // The fixed list is asked first, then the feature that owns the type. A feature whose intake is
  // neither `No` nor `Early` has its messages held back until the phase is `Connected`.
  if (std::any_of(kEarlyTypes.begin(), kEarlyTypes.end(),
                  [&type](const char *early) { return type == early; })) {
    return true;
  }
  const SessionExtension *feature = _extensionFor(type);
  return feature != nullptr && feature->takes(type) == SessionExtension::Intake::Early;
}

// The first feature in list order that takes the type wins, so the order of `extensions_` decides
// when two would take the same one. The pointer stays owned by the list.
SessionExtension *RemoteSession::_extensionFor(const std::string &type) const {
  for (const auto &feature : extensions_) {
    if (feature->takes(type) != SessionExtension::Intake::No) {
      return feature.get();
    }
  }
  return nullptr;
}

// The result has three meanings: nothing admits the message, an empty string drops it silently,
// and any other text is the reason `_packet` hands to `_refuse`. For example, "chat" in phase
// `Approved` gives "CONTROL_OFF", while "share.state" in the same phase passes if no feature
// objects.
std::optional<std::string> RemoteSession::_packetRefusal(const std::string &type,
                                                         const json &message) const {
  switch (phase_) {
    case ProtocolPhase::Preparing:
    case ProtocolPhase::Waiting:
    case ProtocolPhase::Ended:
      // Nothing is taken before the approval or after the end.
      return std::string("CONTROL_OFF");
    case ProtocolPhase::Approved:
    case ProtocolPhase::Connected:
    case ProtocolPhase::Reconnecting:
      break;
  }
  if (hosting_ && verification_ && !verification_->confirmed() && type != "control.request") {
    // Before its user confirmed the code the host takes nothing but a request for control.
    return std::string("CONTROL_OFF");
  }
  // Every feature is asked about every message, not just about its own types, so one feature can
  // veto another's traffic or a built-in type.
  for (const auto &feature : extensions_) {
    if (!feature->admits(message)) {
      g_debug("session %s: %s not admitted by %s", shortId(sessionId_).c_str(),
              loggableType(type).c_str(), feature->name());
      return std::string();  // dropped without an answer
    }
  }
  // `Reconnecting` counts as not connected, so only early types pass while the connection is being
  // restored.
  if (phase_ != ProtocolPhase::Connected && !_takenEarly(type)) {
    return std::string("CONTROL_OFF");
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Dispatch

Task<void> RemoteSession::_packet(json message) {
  // Keeps the session alive across the awaits below.
  auto self = shared_from_this();
  if (preview_) {
    co_return;  // a preview takes nothing
  }
  const std::string type = textOf(message, "type").value_or("");
  if (auto refusal = _packetRefusal(type, message)) {
    if (!refusal->empty()) {
      _refuse(message, refusal->c_str());
    }
    co_return;
  }
  // Features come before the built-in branches, so a type that a feature takes never reaches the
  // code below, even if a branch there names it.
  if (SessionExtension *feature = _extensionFor(type)) {
    const bool early = feature->takes(type) == SessionExtension::Intake::Early;
    co_await feature->receive(std::move(message));
    if (!early) {
      _notify();  // an early type's feature notifies when it changed something
    }
    co_return;
  }

  // Announcements that hold without a live connection.
  if (type == "input.capabilities") {
    if (!hosting_) {
      _onInputCapabilities(message);
    }
    co_return;
  }
  if (type == "viewer.capabilities") {
    if (hosting_) {
      const json *actions = member(message, "sessionActions");
      // Only the number 1 counts: `true`, "1" and 2 all mean that the viewer does not speak the
      // session actions, and so does a missing key.
      const bool speaks = actions != nullptr && actions->is_number() && *actions == 1;
      if (speaks != _actions->peerSessionActions()) {
        _actions->setPeerSessionActions(speaks);
        _notify();
      }
    }
    co_return;
  }
  if (type == "folder.access") {
    if (!hosting_) {
      const bool allow = isTrue(message, "allow");
      if (allow != peerFolderAccess_) {
        peerFolderAccess_ = allow;
        _notify();
      }
    }
    co_return;
  }
  if (type == "display.access" || type == "display.available") {
    _onDisplayAnnouncement(message);
    co_return;
  }
  if (type == "clipboard.permission" || type == "share.state" || type == "media.leg") {
    co_return;  // taken only by the clipboard and media-leg features that hold them
  }

  if (type == "input") {
    co_await _onInput(message);
  } else if (type == "input.release") {
    co_await _onInputRelease();
  } else if (type == "input.hold.result") {
    _onHoldResult(message);
  } else if (type == "session.action") {
    co_await _actions->receive(message);
  } else if (type == "chat") {
    _onChat(message);
  } else if (type == "annotation") {
    _onAnnotation(message);
  } else if (type == "annotation.clear") {
    marks_.clear();
  } else if (type.starts_with("control.") || type.starts_with("display.")) {
    // "display.access" and "display.available" share this prefix but have already returned above,
    // so the control handler does not see them.
    co_await _onControlPacket(message);
  } else if (type == "quality.set") {
    if (hosting_) {
      if (auto value = textOf(message, "value")) {
        co_await setQuality(*value);
      }
    }
  } else if (type == "quality.state") {
    if (!hosting_) {
      _onQualityState(message);
    }
  } else if (type == "system.sas.result") {
    // Believed only from a host that offered secure attention, which `_onInputCapabilities`
    // records for Windows hosts alone.
    if (!hosting_ && peerSecureAttention_) {
      hostNotice_ = isTrue(message, "requested")
                        ? "Ctrl + Alt + Del requested."
                        : "Windows could not request Ctrl + Alt + Del.";
    }
  } else if (type == "record.request") {
    // A request is pointless while the host already reports a recording, so it is not shown then.
    if (!hosting_ && !peerRecording_) {
      recordingRequested_ = true;
    }
  } else if (type == "record.cancel") {
    if (!hosting_) {
      recordingRequested_ = false;
    }
  } else if (type == "record.state") {
    if (!hosting_) {
      peerRecording_ = isTrue(message, "active");
      // Any state report settles the pending request, whether the recording is now active or not.
      recordingRequested_ = false;
    }
  } else if (type == "guide.state") {
    if (!hosting_) {
      peerGuideVisible_ = isTrue(message, "visible");
    }
  }
  // Types a feature takes went to it above; anything else is ignored.
  _notify();
}

// ---------------------------------------------------------------------------------------
// Sending

void RemoteSession::send(const json &message) {
  if (preview_) {
    return;
  }
  const auto type = textOf(message, "type");
  // Done before the gate, so the viewer's latches are cleared even when the release itself cannot
  // be sent.
  if (!hosting_ && type == "input.release") {
    _clearHostModifiers(false);  // the release lets go of the latches too
  }
  if (!_sendAllowed(message)) {
    return;
  }
  if (!hosting_ && type == "input") {
    // Bound to the latched modifiers first, then shaped for the host's session actions.
    (void)_sendText(_actions->outgoingInput(_boundToHolds(message)).dump());
    return;
  }
  (void)_sendText(message.dump());
}

bool RemoteSession::_sendAllowed(const json &message) const {
  if (preview_) {
    return false;
  }
  // Three types pass in this state, and they still need `ready()` below. A message without a type
  // is held back as well.
  if (hosting_ && verification_ && !verification_->confirmed()) {
    // Before its user confirmed the code the host says almost nothing.
    const auto type = textOf(message, "type");
    if (!oneOf(type, {"agent.receipt", "control.denied", "input.capabilities"})) {
      return false;
    }
  }
  return ready();
}

// Uses the same gates as `send` but reports the outcome. It neither binds input to the latched
// modifiers nor shapes it, so the viewer's "input" has to go through `send`.
bool RemoteSession::_sendChecked(const json &message) {
  if (!_sendAllowed(message)) {
    return false;
  }
  return _sendText(message.dump());
}

// True means that the channel accepted the text, not that the peer received it. Without a channel
// the result is false.
bool RemoteSession::_sendText(const std::string &text) {
  // Not awaited: a failure to queue is not reported beyond the outcome.
  return dataChannel_ && dataChannel_->sendText(text);
}

// ---------------------------------------------------------------------------------------
// Announcements

void RemoteSession::_announceTools() {
  if (preview_) {
    return;
  }
  // Runs at binding and on each open or close of the channel. `wasReady_` holds the previous
  // answer, so the counters below move once per loss and not on repeated calls while the channel
  // is down.
  const bool isReady = ready();
  if (wasReady_ && !isReady) {
    // Whatever was queued for the lost connection is dropped when its turn comes.
    ++connectionGeneration_;
    ++actionEpoch_;
  }
  // Told before the features and before anything is announced, so the announcements below start
  // from an updated interaction layer. Repeated calls with the same value do no harm there, as it
  // acts only on a change.
  _actions->connection(isReady);
  for (const auto &feature : extensions_) {
    feature->onReady(isReady);
  }
  wasReady_ = isReady;
  // Everything below is sent on each call that finds the channel ready, not just on the change to
  // ready.
  if (!isReady) {
    return;
  }
  if (hosting_) {
    if (NativeHost::canControl()) {
      quvo::async::spawn(_announceNativeTools());
    }
    if (NativeHost::switchableDisplays() && !unattended_) {
      quvo::async::spawn(_announceDisplayCount());
    }
    _announceDisplays();
    _announceFolder();
    _announceQuality();
  } else {
    _announceCapabilities();
  }
}

Task<void> RemoteSession::_announceNativeTools() {
  auto self = shared_from_this();
  try {
    (void)co_await NativeHost::permissions();
  } catch (const std::exception &e) {
    // A failed permission query is only logged; the capabilities are still loaded and announced.
    g_debug("session %s: permissions: %s", shortId(sessionId_).c_str(), e.what());
  }
  // The channel may close or the session end during either wait, so both conditions are checked
  // again after each one.
  if (!ready() || _over()) {
    co_return;
  }
  co_await _actions->loadCapabilities();
  if (!ready() || _over()) {
    co_return;
  }
  // The viewer builds on these keys in this order, so the message keeps it.
  nlohmann::ordered_json out;
  out["type"] = "input.capabilities";
  out["platform"] = "linux";
  out["text"] = NativeHost::canTypeText();
  out["secureAttention"] = false;
  out["keyChords"] = true;
  const nlohmann::ordered_json actionKeys = _actions->capabilities();
  for (const auto &[key, value] : actionKeys.items()) {
    out[key] = value;
  }
  // The gate takes a plain `json`, which sorts its keys, so a parsed copy is used for the check
  // alone. The ordered text is sent directly: through `send` the message would begin with
  // "keyChords" and have "type" after "text".
  if (_sendAllowed(json::parse(out.dump()))) {
    (void)_sendText(out.dump());
  }
}

void RemoteSession::_announceCapabilities() {
  json out = typed("viewer.capabilities");
  out["mediaLeg"] = 1;
  // The host accepts exactly this number as the sign that the viewer speaks the session actions.
  out["sessionActions"] = 1;
  send(out);
}

void RemoteSession::_announceFolder() {
  json out = typed("folder.access");
  out["allow"] = false;  // no shared folder is open on this host
  send(out);
}

// ---------------------------------------------------------------------------------------
// Received messages

void RemoteSession::_onInputCapabilities(const json &message) {
  const auto platform = textOf(message, "platform");
  // An unknown or missing platform discards the whole message, leaving what was learned from an
  // earlier one in place.
  if (!oneOf(platform, {"windows", "macos", "android", "linux"})) {
    return;
  }
  peerPlatform_ = platform;
  // An explicit `true` grants text input, and an absent or null value falls back on the platform:
  // a "linux" host is then taken to accept text, an "android" one is not. `false` or a value of
  // another type means no.
  const json *text = member(message, "text");
  if (text != nullptr && text->is_boolean() && text->get<bool>()) {
    peerText_ = true;
  } else if (text == nullptr || text->is_null()) {
    peerText_ = oneOf(platform, {"windows", "macos", "linux"});
  } else {
    peerText_ = false;
  }
  peerSecureAttention_ = *platform == "windows" && isTrue(message, "secureAttention");
  peerKeyChords_ = isTrue(message, "keyChords");
  peerHostModifierHold_ = isTrue(message, "hostModifierHold");
  _actions->peerCapabilities(message);
  _notify();
}

bool RemoteSession::peerHorizontalScroll() const { return _actions->peerHorizontalScroll(); }
bool RemoteSession::peerScrollTarget() const { return _actions->peerScrollTarget(); }
bool RemoteSession::peerEditableFocus() const { return _actions->peerEditableFocus(); }

void RemoteSession::_onChat(const json &message) {
  const auto text = textOf(message, "text");
  // An overlong text is dropped whole, not cut. The notification follows in `_packet`.
  if (!text || quvo::text::utf16Length(*text) > kMaxChatUnits) {
    return;
  }
  chat_.push_back(ChatEntry{*text, false, _now()});
  ++unreadChat_;
  while (chat_.size() > kMaxChatEntries) {
    chat_.erase(chat_.begin());
  }
}

void RemoteSession::_onAnnotation(const json &message) {
  const auto x = numberOf(message, "x");
  const auto y = numberOf(message, "y");
  // Positions are fractions of the picture with both edges included: (1, 0) is kept, (1.01, 0) is
  // dropped.
  if (!x || !y || *x < 0 || *x > 1 || *y < 0 || *y > 1) {
    return;
  }
  marks_.push_back({*x, *y});
  while (marks_.size() > kMaxMarks) {
    marks_.erase(marks_.begin());
  }
}

void RemoteSession::_onQualityState(const json &message) {
  const auto value = textOf(message, "value");
  const auto effective = textOf(message, "effective");
  if (value && isQualityChoice(*value)) {
    requestedQuality_ = *value;
  }
  // The host's own report of the effective preset comes first. Without a valid one the requested
  // value stands in, but only if it is itself a preset; otherwise the last known effective quality
  // stays.
  if (effective && isQualityPreset(*effective)) {
    effectiveQuality_ = *effective;
  } else if (value && isQualityPreset(*value)) {
    effectiveQuality_ = *value;
  }
}

// ---------------------------------------------------------------------------------------
// Chat and marks from this side

bool RemoteSession::message(const std::string &text) {
  // Trimmed before measuring, so surrounding blanks do not count towards the limit. It is the same
  // limit `_onChat` applies on receipt.
  const std::string clean = trimmed(text);
  if (clean.empty() || quvo::text::utf16Length(clean) > kMaxChatUnits || !ready()) {
    return false;
  }
  // Shown as sent only when it left: a message the gates held back would otherwise look
  // delivered to someone who never saw it.
  if (!_sendChecked(chatMessage(clean))) {
    return false;
  }
  chat_.push_back(ChatEntry{clean, true, _now()});
  while (chat_.size() > kMaxChatEntries) {
    chat_.erase(chat_.begin());
  }
  _notify();
  return true;
}

void RemoteSession::markChatRead() {
  if (unreadChat_ != 0) {
    unreadChat_ = 0;
    _notify();
  }
}

void RemoteSession::annotate(double x, double y) {
  // The finite check is needed because NaN fails every comparison and would slip through the range
  // tests.
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1) {
    return;
  }
  // The mark is kept on this side whether or not the send below gets past the gates, unlike a chat
  // entry.
  marks_.push_back({x, y});
  while (marks_.size() > kMaxMarks) {
    marks_.erase(marks_.begin());
  }
  send(pointMessage(x, y));
  _notify();
}

void RemoteSession::clearMarks() {
  // The list holds the marks of both sides, so this removes the peer's as well, and the message
  // makes the peer do the same.
  marks_.clear();
  send(typed("annotation.clear"));
  _notify();
}

}  // namespace quvo::app
