/*
 * Works out, for both ends of a session, whether an input moved the keyboard focus and to what
 * kind of field, and keeps the capabilities each side announces. The viewer stamps an eligible
 * input with an interaction number and the host's epoch; the host matches both after injecting it,
 * takes a first focus lookup, and compares it with a second when the viewer asks. New inputs move
 * interaction_ and invalidate() moves both counters, so steps resumed after a wait can tell that
 * they are outdated. Clipboard messages pass the same gate on their way to ClipboardActions.
 */
#include "app/session/session_interactions.hpp"

#include <glib.h>

#include <cmath>
#include <exception>
#include <vector>

#include "app/core/json_fields.hpp"
#include "app/session/clipboard_actions.hpp"
#include "app/session/session_platform.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using namespace wire;

// The one shared capability load: every waiter is released when it ends, applied or not.
struct SessionInteractions::Load {
  bool done = false;
  std::vector<Completer<void>> waiters;
  // The flag is set and the list moved out first, so a waiter that resumes during complete() sees
  // a finished load and cannot change the list being walked.
  void finish() {
    done = true;
    auto waiting = std::move(waiters);
    for (auto &w : waiting) {
      w.complete();
    }
  }
};

// The running read of the desktop's capabilities; the probe timer or the answer ends it.
struct SessionInteractions::Probe {
  Completer<json> result;
};

// The host's first focus lookup right after an eligible input.
struct SessionInteractions::Snapshot {
  Completer<std::optional<ValueMap>> result;
};

// The viewer's waiting focus question.
struct SessionInteractions::Request {
  Completer<std::optional<json>> result;
};

namespace {

constexpr const char *kImage = "image/png";
constexpr const char *kText = "text/plain";

// Values of other types become null, and map entries whose key is not a string are left out.
json toJson(const Value &value) {
  switch (value.type()) {
    case Value::Type::Bool:
      return value.asBool();
    case Value::Type::Int:
      return value.asInt();
    case Value::Type::Double:
      return value.asDouble();
    case Value::Type::String:
      return value.asString();
    case Value::Type::List: {
      json out = json::array();
      for (const Value &v : value.asList()) {
        out.push_back(toJson(v));
      }
      return out;
    }
    case Value::Type::Map: {
      json out = json::object();
      for (const auto &[k, v] : value.asMap()) {
        if (k.isString()) {
          out[k.asString()] = toJson(v);
        }
      }
      return out;
    }
    default:
      return nullptr;
  }
}

bool listHas(const json &list, const char *name) {
  for (const json &entry : list) {
    if (entry.is_string() && entry.get<std::string>() == name) {
      return true;
    }
  }
  return false;
}

// A format list as the session actions speak it: "image/png" then "text/plain", each only
// when the value is a list that names it.
json formats(const json *value) {
  json out = json::array();
  if (value == nullptr || !value->is_array()) {
    return out;
  }
  // Walking the known names rather than the input fixes the order and drops duplicates: text,
  // image, image comes out as image, text.
  for (const char *name : {kImage, kText}) {
    if (listHas(*value, name)) {
      out.push_back(name);
    }
  }
  return out;
}

// Zero and negative numbers read as absent, just like a missing field.
std::optional<std::int64_t> positiveInteger(const json &object, const char *key) {
  auto value = integerOf(object, key);
  if (!value || *value <= 0) {
    return std::nullopt;
  }
  return value;
}

// A message without a button field counts as the primary button.
bool primaryButton(const json &message) {
  const json *button = member(message, "button");
  return button == nullptr || (button->is_number() && button->get<double>() == 0);
}

// True only for an explicit false: a key message that lacks "down" is not taken for a release.
bool isFalse(const json &message, const char *key) {
  const json *value = member(message, key);
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

// Inputs that can move the keyboard focus on the host: a primary click's release, Tab going
// up, and a chord of Tab with at most one Shift.
bool eligibleInput(const json &message) {
  const auto action = textOf(message, "action");
  if (action == "pointer") {
    return textOf(message, "phase") == "up" && primaryButton(message);
  }
  if (action == "key") {
    return textOf(message, "key") == "Tab" && isFalse(message, "down");
  }
  if (action == "chord") {
    const json *keys = member(message, "keys");
    if (keys == nullptr || !keys->is_array()) {
      return false;
    }
    static const std::vector<std::vector<std::string>> kChords = {
        {"Tab"}, {"ShiftLeft", "Tab"}, {"ShiftRight", "Tab"}};
    for (const auto &chord : kChords) {
      // Length and order must match exactly, so Tab before ShiftLeft, or an added ControlLeft, is
      // not a focus move.
      if (keys->size() != chord.size()) {
        continue;
      }
      bool same = true;
      for (std::size_t i = 0; i < chord.size(); ++i) {
        same = same && (*keys)[i].is_string() && (*keys)[i].get<std::string>() == chord[i];
      }
      if (same) {
        return true;
      }
    }
  }
  return false;
}

// Bounds a viewer keeps from an answer: fractions of the shared display, inside it.
std::optional<json> keptBounds(const json *value) {
  if (value == nullptr || !value->is_object()) {
    return std::nullopt;
  }
  const auto x = numberOf(*value, "x");
  const auto y = numberOf(*value, "y");
  const auto width = numberOf(*value, "width");
  const auto height = numberOf(*value, "height");
  if (!x || !y || !width || !height) {
    return std::nullopt;
  }
  for (double v : {*x, *y, *width, *height}) {
    if (v < 0 || v > 1) {
      return std::nullopt;
    }
  }
  // The far edge may touch 1 but not pass it: x 0.5 with width 0.5 is kept, x 0.75 with width 0.5
  // reaches 1.25 and is refused.
  if (*width <= 0 || *height <= 0 || *x + *width > 1 || *y + *height > 1) {
    return std::nullopt;
  }
  json out = json::object();
  out["x"] = *x;
  out["y"] = *y;
  out["width"] = *width;
  out["height"] = *height;
  return out;
}

json actionMessage(const char *phase, std::int64_t epoch) {
  json out = typed("session.action");
  out["phase"] = phase;
  out["epoch"] = epoch;
  return out;
}

json focusQuestion(std::int64_t epoch, std::int64_t id) {
  json out = actionMessage("focus", epoch);
  out["id"] = id;
  return out;
}

// Without an answer, or with a kind that is not text, the viewer still gets a well-formed reply of
// kind "unknown".
json focusAnswer(std::int64_t epoch, std::int64_t id, const std::optional<ValueMap> &answer) {
  json out = actionMessage("focusResult", epoch);
  out["id"] = id;
  const Value *kind = answer ? answer->find(std::string_view("kind")) : nullptr;
  out["kind"] = kind != nullptr && kind->isString() ? kind->asString() : std::string("unknown");
  if (answer) {
    if (const Value *bounds = answer->find(std::string_view("bounds")); bounds != nullptr && bounds->isMap()) {
      // The target identifier stays on this computer.
      out["bounds"] = toJson(*bounds);
    }
  }
  return out;
}

json focusOutcome(const std::string &kind, std::int64_t id, const std::optional<json> &bounds) {
  json out = json::object();
  out["kind"] = kind;
  out["interaction"] = id;
  if (bounds) {
    out["bounds"] = *bounds;
  }
  return out;
}

// A key missing on either side is a mismatch, so two lookups that both lack a target never count
// as agreeing.
bool sameText(const ValueMap &a, const ValueMap &b, std::string_view key) {
  const Value *x = a.find(key);
  const Value *y = b.find(key);
  return x != nullptr && y != nullptr && x->isString() && y->isString() &&
         x->asString() == y->asString();
}

// One focus lookup, at most 450 ms; a late, missing or failed answer is nothing.
Task<std::optional<ValueMap>> lookupFocus(quvo::async::Timers &timers) {
  // The outer optional is empty after a timeout or an exception, the inner one when the desktop
  // reported nothing; callers see both as the same empty result.
  std::optional<std::optional<ValueMap>> answer;
  try {
    answer = co_await quvo::async::waitAtMost(timers, SessionInteractions::kLookupLimit,
                                              SessionPlatform::focus());
  } catch (const std::exception &e) {
    g_debug("session actions: focus lookup failed: %s", e.what());
  }
  if (!answer) {
    co_return std::nullopt;
  }
  co_return std::move(*answer);
}

// Owns its completer and touches no member of the layer, so it can finish after the snapshot was
// dropped.
Task<void> fillSnapshot(quvo::async::Timers &timers,
                        std::shared_ptr<Completer<std::optional<ValueMap>>> result) {
  auto answer = co_await lookupFocus(timers);
  result->complete(std::move(answer));
}

}  // namespace

// life_ carries no data. _load() and _answerFocus() keep a weak pointer to it and test it after a
// wait, before they touch members again.
SessionInteractions::SessionInteractions(Session &session, quvo::async::Timers &timers)
    : session_(session),
      timers_(timers),
      life_(std::make_shared<char>(0)),
      clipboardActions_(std::make_unique<ClipboardActions>(*this, session, timers)) {}

SessionInteractions::~SessionInteractions() {
  // Running steps find the layer gone; waiters are released with nothing.
  clipboardActions_.reset();
  // Has to go before the completers below: _load(), resumed by the empty probe result, tests this
  // token to learn that the members are gone.
  life_.reset();
  probeTimer_.cancel();
  focusTimer_.cancel();
  if (auto probe = std::move(capabilityProbe_)) {
    probe->result.complete(json::object());
  }
  if (auto load = std::move(capabilitiesLoad_); load && !load->done) {
    load->finish();
  }
  if (auto request = std::move(focusRequest_)) {
    request->result.complete(std::nullopt);
  }
}

// ---------------------------------------------------------------------------------------
// Gate and epoch

bool SessionInteractions::permitted() const {
  // The gate shared by focus and clipboard steps. After the common conditions the roles part: the
  // viewer relies on canSendInput, while the host needs a confirmed verification, a controllable
  // capture, no permission strikes and no input pause.
  const Situation s = session_.situation();
  const bool hosting = session_.hosting();
  if (!s.approved || !s.ready || !s.control) {
    return false;
  }
  if (s.ended || s.disposed || s.terminal || s.reconnecting || s.preview) {
    return false;
  }
  if ((hosting && s.agentParticipant) || s.displaySwitching) {
    return false;
  }
  if (hosting && !s.verificationConfirmed) {
    return false;
  }
  if (!hosting) {
    return s.canSendInput;
  }
  return !controlOff_ && s.captureStream && s.captureControllable && !s.shareInProgress &&
         s.permissionStrikes == 0 && !s.inputPaused;
}

// Both sides put the host's number on the wire. The viewer has none until the host announces it,
// and its own epoch_ stays local.
std::optional<std::int64_t> SessionInteractions::wireEpoch() const {
  if (session_.hosting()) {
    return epoch_;
  }
  return positiveInteger(remoteCapabilities_, "actionEpoch");
}

// Outdates whatever is in progress: both counters move, the focus question ends empty, and a press
// made earlier can no longer arm the release that follows. A running capability read is cancelled
// only when the session itself has ended.
void SessionInteractions::invalidate(bool announce) {
  session_.invalidateModifierHolds();
  const Situation s = session_.situation();
  if (s.ended || s.disposed) {
    _cancelProbe();
  }
  ++epoch_;
  ++interaction_;
  _clearFocus();
  pointerDownInjected_ = false;
  tabDownInjected_ = false;
  clipboardActions_->invalidated(announce, s.ready);
  // Only a host that has read some native capabilities announces the new epoch; to an agent
  // participant or in a preview it stays silent.
  if (announce && session_.hosting() && s.ready && !s.ended && !nativeCapabilities_.empty() &&
      !s.agentParticipant && !s.preview) {
    session_.send(actionMessage("epoch", epoch_));
  }
}

void SessionInteractions::clipboardChanged(std::int64_t generation) {
  // A repeated report of the same generation must not move the epoch, or it would end actions that
  // are still valid.
  if (generation == clipboardGeneration_) {
    return;
  }
  clipboardGeneration_ = generation;
  invalidate();
}

void SessionInteractions::controlChanged(bool enabled) {
  controlOff_ = !enabled;
  invalidate();
  // Comes after invalidate(), so whatever is announced from here on reads the new epoch.
  if (enabled) {
    refreshNativeCapabilities();
  }
}

void SessionInteractions::connection(bool ready) {
  // A repeated report of the same state changes nothing, so it cannot end actions or start a
  // second load.
  if (ready == channelReady_) {
    return;
  }
  channelReady_ = ready;
  if (!ready) {
    // The generation moves first, so a load ended by the probe's cancellation below already
    // sees itself as stale.
    ++connectionGeneration_;
    _cancelProbe();
    lastRefreshMs_.reset();
    peerSessionActions_ = false;
    nativeCapabilities_ = json::object();
    remoteCapabilities_ = json::object();
    // Lets go of this reference only; _load() holds its own and still releases the waiters.
    capabilitiesLoad_.reset();
  }
  invalidate(false);
  // Only the host reads its desktop up front. The viewer loads once the peer has announced
  // clipboard formats, or on a refresh.
  if (ready && session_.hosting() && session_.canControl()) {
    quvo::async::spawn(loadCapabilities());
  }
}

// ---------------------------------------------------------------------------------------
// Capabilities

Task<void> SessionInteractions::loadCapabilities() {
  if (session_.hosting() && session_.situation().agentParticipant) {
    co_return;
  }
  // Callers share one load, running or finished. The desktop is read again only after
  // capabilitiesLoad_ has been reset.
  if (!capabilitiesLoad_) {
    capabilitiesLoad_ = std::make_shared<Load>();
    quvo::async::spawn(_load(capabilitiesLoad_));
  }
  // A local copy, because the member can be reset or replaced while this caller waits.
  auto load = capabilitiesLoad_;
  if (load->done) {
    co_return;
  }
  Completer<void> waiter;
  load->waiters.push_back(waiter);
  co_await waiter;
}

// Applies one read of the desktop's capabilities, or an empty object if it fails or exceeds
// kProbeLimit. Its waiters are released in either case, even when the result is too old to be
// applied.
Task<void> SessionInteractions::_load(std::shared_ptr<Load> load) {
  std::weak_ptr<char> life = life_;
  // The count moves before the old probe ends, so the load it belonged to drops its result.
  const int count = ++loadCount_;
  _cancelProbe();
  const std::uint64_t generation = connectionGeneration_;
  auto probe = std::make_shared<Probe>();
  capabilityProbe_ = probe;
  // Capturing a bare this works because the destructor cancels the timer.
  probeTimer_ = timers_.after(kProbeLimit, [this] { _cancelProbe(); });

  std::weak_ptr<Probe> weakProbe = probe;
  // Everything is passed as a parameter and nothing captured: parameters are copied into the
  // coroutine's frame, while captures live in the lambda object, which can be gone before the read
  // returns.
  auto read = [](std::weak_ptr<char> life, std::weak_ptr<Probe> weakProbe,
                 SessionInteractions *self) -> Task<void> {
    json result = json::object();
    try {
      result = toJson(Value(co_await SessionPlatform::capabilities()));
    } catch (const std::exception &e) {
      g_debug("session actions: capability read failed: %s", e.what());
    }
    auto current = weakProbe.lock();
    // The life test has to stand first, since self may only be touched after it. The other two
    // drop a read whose probe has timed out or been replaced.
    if (life.expired() || !current || self->capabilityProbe_ != current) {
      co_return;
    }
    self->probeTimer_.cancel();
    self->capabilityProbe_.reset();
    current->result.complete(std::move(result));
  };
  quvo::async::spawn(read(life, weakProbe, this));

  json result = co_await probe->result;
  if (life.expired()) {
    load->finish();
    co_return;
  }
  const Situation s = session_.situation();
  // If a second load raises the count from 1 to 2, the first resumes with 1 and drops its result;
  // a reconnect does the same through the generation.
  if (generation == connectionGeneration_ && count == loadCount_ && !s.ended && !s.disposed) {
    nativeCapabilities_ = std::move(result);
    session_.notify();
  }
  load->finish();
}

void SessionInteractions::_cancelProbe() {
  probeTimer_.cancel();
  // The probe is moved out before it completes, so a second cancel finds nothing and the result is
  // set only once.
  if (auto probe = std::move(capabilityProbe_)) {
    probe->result.complete(json::object());
  }
}

void SessionInteractions::refreshNativeCapabilities() {
  if (!session_.hosting()) {
    return;
  }
  const Situation s = session_.situation();
  if (s.agentParticipant || !channelReady_ || !s.ready || s.ended || s.preview ||
      !session_.canControl()) {
    return;
  }
  // Forgetting the load makes the next loadCapabilities() read the desktop again instead of
  // returning at once.
  capabilitiesLoad_.reset();
  quvo::async::spawn(session_.announceNativeTools());
}

nlohmann::ordered_json SessionInteractions::capabilities() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["horizontalScroll"] = _nativeTrue("horizontalScroll");
  out["scrollTarget"] = _nativeTrue("scrollTarget");
  // An agent participant is told only the two scroll flags. Without an epoch, the focus and
  // clipboard exchange cannot start on its side.
  if (session_.situation().agentParticipant) {
    return out;
  }
  out["actionEpoch"] = epoch_;
  for (const char *key :
       {"editableFocus", "clipboardGuardedKeys", "clipboardOwner", "clipboardRevision"}) {
    out[key] = _nativeTrue(key);
  }
  // Without the adapter both lists are empty, whatever formats the desktop reported.
  const bool adapter = _nativeTrue("clipboardAdapter");
  for (const char *key : {"clipboardRead", "clipboardWrite"}) {
    out[key] = adapter ? formats(member(nativeCapabilities_, key)) : json::array();
  }
  return out;
}

void SessionInteractions::peerCapabilities(const json &message) {
  const auto announced = positiveInteger(message, "actionEpoch");
  // Only a changed epoch ends running actions. The comparison is between optionals, so a message
  // without an epoch changes nothing if none was known before.
  if (announced != positiveInteger(remoteCapabilities_, "actionEpoch")) {
    invalidate(false);
  }
  // Built from scratch, so an ability missing from the newest message turns false instead of
  // lingering from an earlier one.
  json next = json::object();
  for (const char *key : {"horizontalScroll", "scrollTarget", "editableFocus",
                          "clipboardGuardedKeys", "clipboardOwner", "clipboardRevision"}) {
    next[key] = isTrue(message, key);
  }
  if (announced) {
    next["actionEpoch"] = *announced;
  }
  next["clipboardRead"] = formats(member(message, "clipboardRead"));
  next["clipboardWrite"] = formats(member(message, "clipboardWrite"));
  remoteCapabilities_ = std::move(next);
  if (announced && (!remoteCapabilities_["clipboardRead"].empty() ||
                    !remoteCapabilities_["clipboardWrite"].empty())) {
    // This side's own clipboard abilities decide which copy and paste directions work.
    quvo::async::spawn(loadCapabilities());
  }
}

bool SessionInteractions::peerHorizontalScroll() const { return _remoteTrue("horizontalScroll"); }
bool SessionInteractions::peerScrollTarget() const { return _remoteTrue("scrollTarget"); }
bool SessionInteractions::peerEditableFocus() const { return _remoteTrue("editableFocus"); }

bool SessionInteractions::_nativeTrue(const char *key) const {
  return isTrue(nativeCapabilities_, key);
}

bool SessionInteractions::_remoteTrue(const char *key) const {
  return isTrue(remoteCapabilities_, key);
}

// ---------------------------------------------------------------------------------------
// Refresh

bool SessionInteractions::_refreshAllowed() const {
  const Situation s = session_.situation();
  const bool hosting = session_.hosting();
  if (!channelReady_ || !s.ready || !s.approved || s.ended || s.disposed || s.terminal ||
      s.preview || s.reconnecting) {
    return false;
  }
  // A refresh has to wait for a running clipboard action or a staged item being applied.
  if (clipboardActions_->current() || clipboardActions_->applyingStaged()) {
    return false;
  }
  if (hosting) {
    return !s.agentParticipant && s.verificationConfirmed && peerSessionActions_;
  }
  return wireEpoch().has_value();
}

Task<void> SessionInteractions::refresh() {
  if (!_refreshAllowed()) {
    co_return;
  }
  const std::int64_t now = session_.uptimeMs();
  // A call that comes too soon is dropped, not postponed. The time is noted before anything is
  // awaited, so overlapping calls are held off too.
  if (lastRefreshMs_ && now - *lastRefreshMs_ < kRefreshSpacingMs) {
    co_return;
  }
  lastRefreshMs_ = now;
  capabilitiesLoad_.reset();
  if (session_.hosting()) {
    co_await session_.announceNativeTools();
    co_return;
  }
  // wireEpoch() has a value here: _refreshAllowed() required one of the viewer, and nothing has
  // suspended since.
  session_.send(actionMessage("refresh", *wireEpoch()));
  co_await loadCapabilities();
}

// ---------------------------------------------------------------------------------------
// Input decoration and the focus probe

json SessionInteractions::outgoingInput(const json &message) {
  if (textOf(message, "type") != "input") {
    return message;
  }
  // Done for every input, eligible or not, so a focus question about an earlier input ends as soon
  // as the user goes on.
  ++interaction_;
  _clearFocus();
  // Any input of the viewer ends a copy in progress, and a paste whose item was not offered.
  clipboardActions_->outgoingInput();
  const auto action = textOf(message, "action");
  // Fields the host has not announced support for are removed: without horizontal scrolling deltaX
  // and smooth go, without scroll targets x and y.
  if (action == "scroll") {
    json out = message;
    if (peerHorizontalScroll()) {
      out["smooth"] = true;
    } else {
      out.erase("deltaX");
      out.erase("smooth");
    }
    if (!peerScrollTarget()) {
      out.erase("x");
      out.erase("y");
    }
    return out;
  }
  const auto epoch = wireEpoch();
  // Without an announced epoch the host could never match the number, so none is given.
  if (!epoch || !peerEditableFocus() || !eligibleInput(message) || !permitted()) {
    return message;
  }
  // Remembered so that requestFocus() can ask about exactly this input; the next input clears it.
  focusInteraction_ = interaction_;
  json out = message;
  out["interaction"] = interaction_;
  out["actionEpoch"] = *epoch;
  return out;
}

std::int64_t SessionInteractions::inputStarted() {
  _clearFocus();
  return ++interaction_;
}

void SessionInteractions::inputFinished(const json &message, std::int64_t interaction,
                                        bool injected) {
  if (interaction != interaction_) {
    return;  // another input started meanwhile
  }
  const auto action = textOf(message, "action");
  // Tells whether the matching press was injected by the input before this one. A chord carries
  // its own press, so it needs no earlier message.
  bool armedBefore = false;
  if (action == "pointer") {
    armedBefore = pointerDownInjected_;
  } else if (action == "key") {
    armedBefore = tabDownInjected_;
  } else if (action == "chord") {
    armedBefore = true;
  }
  // Both flags are computed anew for each input that gets this far. A pointer down followed by an
  // up is a click, but another pointer phase between the two clears the flag, and the up then
  // starts no lookup.
  pointerDownInjected_ = injected && action == "pointer" && textOf(message, "phase") == "down" &&
                         primaryButton(message);
  tabDownInjected_ =
      injected && action == "key" && textOf(message, "key") == "Tab" && isTrue(message, "down");

  if (!injected || !armedBefore || !eligibleInput(message) || !_nativeTrue("editableFocus")) {
    return;
  }
  const auto number = positiveInteger(message, "interaction");
  if (!number || integerOf(message, "actionEpoch") != epoch_ || !permitted()) {
    return;
  }
  // Keeps the viewer's number, not the host's own count, because the question that follows names
  // the input by it.
  focusInteraction_ = *number;
  auto snapshot = std::make_shared<Snapshot>();
  focusSnapshot_ = snapshot;
  auto result = std::make_shared<Completer<std::optional<ValueMap>>>(snapshot->result);
  quvo::async::spawn(fillSnapshot(timers_, std::move(result)));
  _armFocusTimer();
}

// Serves both roles: on the host it limits how long a first lookup is kept for a question, on the
// viewer how long a question waits for its answer.
void SessionInteractions::_armFocusTimer() {
  focusTimer_ = timers_.after(kFocusLimit, [this] { _clearFocus(); });
}

void SessionInteractions::_clearFocus() {
  focusInteraction_.reset();
  focusSnapshot_.reset();
  focusTimer_.cancel();
  // Moved out before completing, so a requester resumed here no longer finds its own question
  // pending.
  if (auto request = std::move(focusRequest_)) {
    request->result.complete(std::nullopt);
  }
}

bool SessionInteractions::focusWaiting() const { return focusRequest_ != nullptr; }

// Asks the host what the last stamped input focused. Only one question can be open, and a second
// call meanwhile gets nothing. The answer comes through _takeFocusResult(); the timer, a new input
// or an invalidation ends the wait empty.
Task<std::optional<json>> SessionInteractions::requestFocus() {
  const auto epoch = wireEpoch();
  if (session_.hosting() || !epoch || !peerEditableFocus() || !focusInteraction_ ||
      focusRequest_ || !permitted()) {
    co_return std::nullopt;
  }
  auto request = std::make_shared<Request>();
  // Stored before the send, because an answer is accepted only while a request is waiting.
  focusRequest_ = request;
  _armFocusTimer();
  session_.send(focusQuestion(*epoch, *focusInteraction_));
  co_return co_await request->result;
}

// Compares the lookup taken right after the input with another one made after a pause. A question
// that does not match the remembered input gets no reply, and the viewer's timer ends it.
Task<void> SessionInteractions::_answerFocus(std::int64_t id) {
  std::weak_ptr<char> life = life_;
  if (id != focusInteraction_ || !_nativeTrue("editableFocus") || !permitted()) {
    co_return;
  }
  const std::int64_t interaction = interaction_;
  const std::int64_t epoch = epoch_;
  // The question uses up the snapshot and the number, so asking again about the same input gets no
  // second answer.
  auto snapshot = std::move(focusSnapshot_);
  focusInteraction_.reset();
  focusTimer_.cancel();

  std::optional<ValueMap> first;
  if (snapshot) {
    first = co_await snapshot->result;
    if (life.expired()) {
      co_return;
    }
  }
  co_await quvo::async::sleep(timers_, kSettlePause);
  if (life.expired()) {
    co_return;
  }
  // Evaluated afresh before and after the second lookup, since input, epoch or permission can
  // change during each wait.
  auto unchanged = [&] { return interaction_ == interaction && epoch_ == epoch && permitted(); };
  std::optional<ValueMap> second;
  if (unchanged()) {
    second = co_await lookupFocus(timers_);
    if (life.expired()) {
      co_return;
    }
  }
  std::optional<ValueMap> answer;
  // Two lookups naming the same field and kind: the focus settled on it.
  if (unchanged() && first && second && sameText(*first, *second, "target") &&
      sameText(*first, *second, "kind")) {
    answer = std::move(second);
  }
  // Sent even when the lookups disagree, as kind "unknown", so the viewer need not sit out its
  // time limit.
  session_.send(focusAnswer(epoch_, id, answer));
}

void SessionInteractions::_takeFocusResult(const json &message) {
  const auto id = positiveInteger(message, "id");
  const auto kind = textOf(message, "kind");
  if (!id || id != focusInteraction_ || !focusRequest_ || !permitted()) {
    return;
  }
  // An unlisted kind is ignored and the question stays open, while unusable bounds are merely left
  // out of an otherwise valid answer.
  if (kind != "editable" && kind != "protected" && kind != "other" && kind != "unknown") {
    return;
  }
  const auto bounds = keptBounds(member(message, "bounds"));
  // Taken out first, because _clearFocus() would complete a request still stored there with
  // nothing.
  auto request = std::move(focusRequest_);
  _clearFocus();
  request->result.complete(focusOutcome(*kind, *id, bounds));
}

// ---------------------------------------------------------------------------------------
// Receiving

Task<void> SessionInteractions::receive(json message) {
  const auto phase = textOf(message, "phase");
  const auto epoch = integerOf(message, "epoch");
  const bool hosting = session_.hosting();
  // Only a higher epoch is taken: with 5 known, a late 4 or a repeated 5 does not get in, and an
  // unknown one counts as 0. This stands before the permission gate, so the viewer keeps up even
  // while actions are not allowed.
  if (!hosting && phase == "epoch" && epoch &&
      *epoch > positiveInteger(remoteCapabilities_, "actionEpoch").value_or(0)) {
    invalidate(false);
    remoteCapabilities_["actionEpoch"] = *epoch;
    session_.notify();
    co_return;
  }
  if (hosting && phase == "refresh" && epoch == epoch_ && peerSessionActions_) {
    // Not awaited: the channel's next messages must not wait for the desktop.
    quvo::async::spawn(refresh());
    co_return;
  }
  const auto wire = wireEpoch();
  const auto id = positiveInteger(message, "id");
  // Whatever follows needs the current epoch, a positive id and permission at this moment; a
  // message from before an invalidation ends here.
  if (!wire || epoch != wire || !id || !permitted()) {
    co_return;
  }
  if (hosting && phase == "focus") {
    quvo::async::spawn(_answerFocus(*id));
  } else if (!hosting && phase == "focusResult") {
    _takeFocusResult(message);
  }
  // Reached by focus phases as well; a missing phase is passed on as empty text.
  clipboardActions_->receive(phase.value_or(""), *id, message);
}

}  // namespace quvo::app
