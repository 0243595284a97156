/*
 * Runs one clipboard action at a time between the two ends of a session, as a coroutine-driven
 * exchange of "session.action" messages. A viewer's start() sends a request; for a paste it reads
 * its own clipboard while the host records the focused field, and the host then writes the item
 * and tries the paste key. For a copy the host presses the copy key, waits for new content and
 * offers it, and the viewer writes it once the host has confirmed it. The `Action` in current_ is
 * the shared state: coroutines test it again after a wait, and _finish closes it with one result
 * code.
 */
#include "app/session/clipboard_actions.hpp"

#include <glib.h>

#include <exception>

#include "app/core/json_fields.hpp"
#include "app/session/clipboard_image.hpp"
#include "app/session/session_clipboard.hpp"
#include "app/session/session_platform.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using namespace wire;

namespace {

constexpr const char *kImage = "image/png";
constexpr const char *kText = "text/plain";

// A missing list, a list that is not an array and entries that are not strings all count as not
// naming the format, so odd JSON from the peer leads to a refusal and not to an exception.
bool listHas(const json *list, const char *name) {
  if (list == nullptr || !list->is_array()) {
    return false;
  }
  for (const json &entry : *list) {
    if (entry.is_string() && entry.get_ref<const std::string &>() == name) {
      return true;
    }
  }
  return false;
}

// "image/png" then "text/plain", each only when both lists name it. Images wait for their
// channel's transfer.
json common(const json *a, const json *b) {
  // An empty result means that the two sides share no format; canStart and _takeRequest both turn
  // the action down on it.
  json out = json::array();
  for (const char *name : {kText}) {
    if (listHas(a, name) && listHas(b, name)) {
      out.push_back(name);
    }
  }
  return out;
}

// get<std::string>() throws on anything but a string. The lists passed in come from common(),
// which adds nothing but its own names.
Value::List valueList(const json &formats) {
  Value::List out;
  for (const json &entry : formats) {
    out.emplace_back(entry.get<std::string>());
  }
  return out;
}

// No map, no such key and a value that is not a string all read as "". Callers must therefore test
// a target or an application for emptiness before they compare it, or two unknowns would look
// equal.
std::string textIn(const std::optional<ValueMap> &map, std::string_view key) {
  if (!map) {
    return {};
  }
  const Value *value = map->find(key);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

// A revision is handled as an opaque value: this code compares it for equality and hands it back
// to the platform, but does no arithmetic on it.
std::optional<Value> revisionIn(const std::optional<ValueMap> &map) {
  if (!map) {
    return std::nullopt;
  }
  const Value *value = map->find(std::string_view("revision"));
  return value != nullptr ? SessionPlatform::revisionOf(*value) : std::nullopt;
}

// quietly() wraps a result that may itself be empty, which gives two levels: the outer is empty
// when the call threw, the inner when the call answered with nothing. Callers that treat both
// alike merge them here.
template <typename T>
std::optional<T> flat(const std::optional<std::optional<T>> &value) {
  return value ? *value : std::nullopt;
}

// A desktop-host call whose failure counts as "nothing".
template <typename T>
Task<std::optional<T>> quietly(Task<T> task, const char *what) {
  // The exception stops here because most callers run in spawned coroutines that nobody awaits.
  // They see an empty result and go on to their own fallback, such as answering kUnavailable.
  try {
    co_return co_await std::move(task);
  } catch (...) {
    g_debug("clipboard action: %s failed: %s", what,
            quvo::async::failureText(std::current_exception()).c_str());
  }
  co_return std::nullopt;
}

// Uses no member, so it may still be running when the object that spawned it is gone.
Task<void> cancelRead() {
  try {
    co_await SessionPlatform::cancelClipboardRead();
  } catch (...) {
    g_debug("clipboard action: cancelling the read failed: %s",
            quvo::async::failureText(std::current_exception()).c_str());
  }
}

}  // namespace

// State of one action on one side. Coroutines hold it by shared pointer and may outlive its time
// as current_, so holding an `Action` says nothing about whether it still runs; _active does.
struct ClipboardActions::Action {
  std::int64_t actionId = 0;
  std::int64_t epoch = 0;
  std::int64_t interaction = 0;
  std::string kind;
  json formats = json::array();
  Completer<std::string> completion;
  quvo::async::Timer actionTimer;
  std::optional<ValueMap> focusAtStart;
  std::optional<ValueMap> item;
  // The flags go from false to true and are not cleared, which is how a repeated phase is ignored.
  // This one serves pastes: on the host the focus has been recorded, on the viewer the host has
  // said so.
  bool prepared = false;
  bool offered = false;
  // On the giving side the image send has begun; on the taking side content is already being
  // taken, so a further item or channel is refused.
  bool transferring = false;
  // Set when the viewer's read for a paste has returned. Until then _finish also cancels the
  // platform read when the action ends as kUnavailable.
  bool readDone = false;
  bool verifying = false;
  // The size announced by the giver, stored after its range check. Without it no channel is
  // accepted.
  std::optional<std::int64_t> imageSize;
  ClipboardImageTransfer image;

  // Ties a data channel to its action: epoch 3 and id 7 give "quvo-clipboard-3-7", and a channel
  // with another label is closed.
  [[nodiscard]] std::string label() const {
    return "quvo-clipboard-" + std::to_string(epoch) + "-" + std::to_string(actionId);
  }

  // Drops the content at once, since suspended coroutines may keep the `Action` itself alive for
  // longer. Code that resumes must therefore check _active before it reads item or focusAtStart.
  // The completion is left to the caller.
  void release() {
    actionTimer.cancel();
    image.stop();
    item.reset();
    focusAtStart.reset();
  }
};

// life_ is a token without content. Coroutines and timers keep a weak pointer to it and must test
// it after a wait, before they touch any member.
ClipboardActions::ClipboardActions(SessionInteractions &layer,
                                   SessionInteractions::Session &session,
                                   quvo::async::Timers &timers)
    : layer_(layer), session_(session), timers_(timers), life_(std::make_shared<char>(0)) {}

// The token goes first, so whatever wakes during the rest of the destructor finds the object gone.
// The completion is still resolved, or the coroutine in start() would wait for ever.
ClipboardActions::~ClipboardActions() {
  life_.reset();
  if (auto action = std::move(current_)) {
    action->release();
    action->completion.complete(kCancelled);
  }
}

// ---------------------------------------------------------------------------------------
// What may run

bool ClipboardActions::_can(std::string_view kind) const {
  // The rights follow the content: a paste goes from viewer to host, so the host must be allowed
  // to receive and the viewer to send; a copy is the reverse. Both sides judge a copy by the host
  // machine's abilities, which are the native ones when hosting and the remote ones otherwise.
  SessionClipboard *sync = session_.clipboardSync();
  if (sync == nullptr || !layer_.permitted() || !layer_.wireEpoch()) {
    return false;
  }
  const bool hosting = session_.hosting();
  const json &native = layer_.nativeCapabilities();
  if (hosting && !isTrue(native, "clipboardAdapter")) {
    return false;
  }
  const json &abilities = hosting ? native : layer_.remoteCapabilities();
  if (kind == "paste") {
    return hosting ? sync->mayReceive() : sync->maySend();
  }
  if (kind == "copy") {
    // A copy depends on these three: the revision shows that new content arrived, the owner shows
    // which application put it there, and the guarded key press starts it. A paste can do without
    // them and fall back to staging.
    return (hosting ? sync->maySend() : sync->mayReceive()) &&
           isTrue(abilities, "clipboardRevision") && isTrue(abilities, "clipboardOwner") &&
           isTrue(abilities, "clipboardGuardedKeys");
  }
  // A kind that is neither "paste" nor "copy", as may arrive in a request, is refused here.
  return false;
}

// Seen from the viewer: for a copy the host reads and this device writes, for a paste the other
// way round. The host works out its own list in _takeRequest.
json ClipboardActions::_negotiated(std::string_view kind) const {
  const json &native = layer_.nativeCapabilities();
  const json &remote = layer_.remoteCapabilities();
  if (kind == "copy") {
    return common(member(native, "clipboardWrite"), member(remote, "clipboardRead"));
  }
  return common(member(native, "clipboardRead"), member(remote, "clipboardWrite"));
}

bool ClipboardActions::canStart(std::string_view kind) const {
  return !session_.hosting() && !current_ && !applyingStaged_ && _can(kind) &&
         !_negotiated(kind).empty();
}

// The staged item is hidden, not dropped, while copying is not permitted.
bool ClipboardActions::hasReceived() const { return stagedItem_.has_value() && _can("copy"); }

// Tests that this is still the current action, under the same epoch and with the right still
// granted. Each of these can change during a co_await, so a result obtained before one does not
// hold after it.
bool ClipboardActions::_active(const ActionPtr &action) const {
  return action != nullptr && current_ == action && layer_.wireEpoch() == action->epoch &&
         _can(action->kind);
}

// Compares the layer's interaction value with the one stored at the start. An action can be active
// and yet have moved, and the steps that press keys or write a copy need both tests.
bool ClipboardActions::_unmoved(const ActionPtr &action) const {
  return layer_.interaction() == action->interaction;
}

// ---------------------------------------------------------------------------------------
// Beginning and finishing

void ClipboardActions::_send(const ActionPtr &action, const char *phase, json extra) {
  json out = typed("session.action");
  out["phase"] = phase;
  out["epoch"] = action->epoch;
  out["id"] = action->actionId;
  // The extra members go in last, so one named "phase", "epoch" or "id" would replace the value
  // set above.
  if (extra.is_object()) {
    for (auto &[key, value] : extra.items()) {
      out[key] = std::move(value);
    }
  }
  session_.send(out);
}

// The caller must have made sure that current_ is empty: an action replaced here would not have
// its completion resolved. The quickExchange(true) is paired with the false in _finish.
void ClipboardActions::_begin(const ActionPtr &action) {
  _forgetStaged();
  current_ = action;
  if (SessionClipboard *sync = session_.clipboardSync()) {
    sync->quickExchange(true);
  }
  // The timer belongs to the action, so its callback holds the action weakly; a strong pointer
  // would form a cycle.
  std::weak_ptr<char> life = life_;
  std::weak_ptr<Action> weak = action;
  action->actionTimer = timers_.after(kActionLimit, [this, life, weak] {
    auto running = weak.lock();
    if (life.expired() || !running || current_ != running) {
      return;
    }
    _send(running, "cancel");
    _finish(running, kCancelled);
  });
  session_.notify();
}

// The first code wins: once the action is no longer current, a later call does nothing. This lets
// the timer, the peer and a failing coroutine all end the same action.
void ClipboardActions::_finish(const ActionPtr &action, const std::string &code, bool notify) {
  if (action == nullptr || current_ != action) {
    return;
  }
  // Callers must pass a pointer of their own and not current_ itself, because `action` is a
  // reference and this line would empty it. Clearing first also lets whoever awaits the completion
  // find room for a new action.
  current_.reset();
  // A platform read may still be waiting in these two cases. After a completed viewer read,
  // kUnavailable needs no cancelling.
  if (code == kCancelled || (code == kUnavailable && !action->readDone)) {
    quvo::async::spawn(cancelRead());
  }
  action->release();
  if (SessionClipboard *sync = session_.clipboardSync()) {
    sync->quickExchange(false);
  }
  action->completion.complete(code);
  if (notify) {
    session_.notify();
  }
}

// The host's way to end an action: the peer gets the code as a "result" and this side finishes
// with the same one. For an action that is no longer active, nothing is sent.
void ClipboardActions::_answer(const ActionPtr &action, const char *code) {
  if (!_active(action)) {
    return;
  }
  _send(action, "result", json{{"result", code}});
  _finish(action, code);
}

// The two sides end differently: the peer receives "cancel" and finishes as kCancelled, while this
// side reports kUnavailable.
void ClipboardActions::_transferFailed(const ActionPtr &action) {
  if (!_active(action)) {
    return;
  }
  _send(action, "cancel");
  _finish(action, kUnavailable);
}

void ClipboardActions::invalidated(bool announce, bool ready) {
  _forgetStaged();
  if (applyingStaged_) {
    quvo::async::spawn(cancelRead());
  }
  if (auto action = current_) {
    // A viewer alone announces the end, and just when the caller says that the session is ready
    // for it; a host ends its action without a message. The final false leaves out the
    // notification.
    if (!session_.hosting() && announce && ready) {
      _send(action, "cancel");
    }
    _finish(action, kCancelled, false);
  }
}

void ClipboardActions::outgoingInput() {
  auto action = current_;
  if (!action || session_.hosting()) {
    return;
  }
  // A copy is given up at any stage, a paste just until its item has been offered. From then on
  // the host may already be writing or pasting, so its result decides.
  if (action->kind == "copy" || (action->kind == "paste" && !action->offered)) {
    _send(action, "cancel");
    _finish(action, kCancelled);
  }
}

// ---------------------------------------------------------------------------------------
// Starting (viewer)

Task<std::string> ClipboardActions::start(std::string kind) {
  if (!canStart(kind)) {
    co_return std::string(kUnavailable);
  }
  auto action = std::make_shared<Action>();
  // Ids must rise, because the host drops a request whose id is not above the last one it took.
  action->actionId = ++lastActionId_;
  // The epoch can be dereferenced because canStart, through _can, has found it present.
  action->epoch = *layer_.wireEpoch();
  action->formats = _negotiated(kind);
  action->interaction = layer_.interaction();
  action->kind = kind;
  _begin(action);
  _send(action, "request", json{{"kind", kind}, {"formats", action->formats}});
  // The local read runs while the host prepares. Either may finish first, and the later of the two
  // sends the item: _readForPaste when `prepared` is set, receive() when `item` is.
  if (kind == "paste") {
    quvo::async::spawn(_readForPaste(action));
  }
  Completer<std::string> completion = action->completion;
  co_return co_await completion;
}

Task<void> ClipboardActions::_readForPaste(ActionPtr action) {
  std::weak_ptr<char> life = life_;
  auto read = co_await quietly(
      SessionPlatform::readClipboard(Value(valueList(action->formats)), {}), "reading");
  if (life.expired()) {
    co_return;
  }
  action->readDone = true;
  std::optional<ValueMap> result = flat(read);
  std::optional<ValueMap> item =
      result ? SessionPlatform::clipboardItem(Value(*result)) : std::nullopt;
  if (_active(action) && item && validated(*item) && _active(action)) {
    action->item = std::move(item);
    if (action->prepared) {
      _offer(action);
    }
    co_return;
  }
  if (_active(action)) {
    _send(action, "cancel");
    _finish(action, kUnavailable);
  }
}

// ---------------------------------------------------------------------------------------
// Receiving phases

void ClipboardActions::receive(const std::string &phase, std::int64_t id, const json &message) {
  // A request is handled before the lookup because it has no action yet. Any other phase must
  // carry the id of the current action, so late messages for a finished one are dropped.
  const bool hosting = session_.hosting();
  if (hosting && phase == "request") {
    _takeRequest(id, message);
    return;
  }
  auto action = current_;
  if (!action || action->actionId != id) {
    return;
  }
  if (phase == "cancel") {
    _finish(action, kCancelled);
    return;
  }
  // True for the side whose clipboard supplies the content: host with copy, or viewer with paste.
  // A host in a paste gives true == false, so it is the taker.
  const bool giver = hosting == (action->kind == "copy");
  if (phase == "item" && !giver) {
    _takeItem(action, message);
  } else if (phase == "acceptImage" && giver) {
    if (action->offered && !action->transferring && action->item &&
        textIn(action->item, "format") == kImage) {
      action->transferring = true;
      quvo::async::spawn(_sendImage(action));
    }
  } else if (!hosting && phase == "prepared") {
    if (action->kind == "paste") {
      action->prepared = true;
      if (action->item) {
        _offer(action);
      }
    }
  } else if (!hosting && phase == "applyCopy") {
    // Accepted just after this viewer has asked for verification. _applyCopy takes the item out,
    // so a repeat after that finds none.
    if (action->kind == "copy" && action->verifying && action->item) {
      quvo::async::spawn(_applyCopy(action));
    }
  } else if (!hosting && phase == "result") {
    _takeResult(action, message);
  } else if (hosting && phase == "verifyCopy") {
    if (action->kind == "copy" && action->offered && !action->verifying) {
      action->verifying = true;
      quvo::async::spawn(_confirmCopy(action));
    }
  } else if (hosting && phase == "received") {
    if (action->kind == "copy" && action->offered) {
      _finish(action, kCopied);
    }
  }
}

void ClipboardActions::_takeRequest(std::int64_t id, const json &message) {
  const auto kind = textOf(message, "kind");
  // Request ids must rise: after id 5, another 5 or a 4 is dropped without an answer, as is a kind
  // that is unknown or not permitted.
  if (!kind || id <= lastRequestId_ || !_can(*kind)) {
    return;
  }
  // Recorded before the busy check, so a request that is refused below uses up its id as well.
  lastRequestId_ = id;
  const json &native = layer_.nativeCapabilities();
  auto action = std::make_shared<Action>();
  action->actionId = id;
  action->epoch = layer_.epoch();
  action->interaction = layer_.interaction();
  action->kind = *kind;
  action->formats = common(member(message, "formats"),
                           member(native, *kind == "copy" ? "clipboardRead" : "clipboardWrite"));
  // The new action never became current_, so _answer would stay silent; the refusal goes out
  // through _send directly, and the running action is not disturbed.
  if (current_ || action->formats.empty()) {
    _send(action, "result", json{{"result", kUnavailable}});
    return;
  }
  _begin(action);
  quvo::async::spawn(_prepare(action));
}

void ClipboardActions::_takeResult(const ActionPtr &action, const json &message) {
  // A result counts just where it fits: kNoSelection for a copy, kStaged or kPasted for a paste
  // whose item was offered. Others are ignored and the action goes on until its time limit. A
  // successful copy ends through "applyCopy" instead.
  const auto result = textOf(message, "result").value_or("");
  const bool taken =
      result == kUnavailable || result == kCancelled ||
      (action->kind == "copy" && result == kNoSelection) ||
      (action->kind == "paste" && action->offered && (result == kStaged || result == kPasted));
  if (taken) {
    _finish(action, result);
  }
}

// ---------------------------------------------------------------------------------------
// The host prepares

Task<void> ClipboardActions::_prepare(ActionPtr action) {
  std::weak_ptr<char> life = life_;
  // The focus is recorded before the host says "prepared", so the field in use at the request, not
  // one focused later, is the one that the paste key is meant for.
  auto focus = co_await quietly(SessionPlatform::focus(), "focus");
  if (life.expired()) {
    co_return;
  }
  action->focusAtStart = flat(focus);
  if (!_active(action)) {
    co_return;
  }
  if (action->kind == "paste") {
    action->prepared = true;
    _send(action, "prepared");
    co_return;
  }
  co_await _prepareCopy(action);
}

Task<bool> ClipboardActions::_sameTarget(const ActionPtr &action) {
  // `action` is a reference held across a wait, so callers must await this directly while their
  // own frame keeps the pointer. False covers an ended action, a changed interaction, a failed
  // focus query and another field alike; an empty target matches nothing.
  std::weak_ptr<char> life = life_;
  if (!_active(action) || !_unmoved(action)) {
    co_return false;
  }
  auto focus = co_await quietly(SessionPlatform::focus(), "focus");
  if (life.expired() || !_active(action) || !_unmoved(action)) {
    co_return false;
  }
  const std::string target = textIn(action->focusAtStart, "target");
  co_return focus && *focus && !target.empty() && textIn(**focus, "target") == target;
}

Task<void> ClipboardActions::_prepareCopy(ActionPtr action) {
  std::weak_ptr<char> life = life_;
  const std::string target = textIn(action->focusAtStart, "target");
  const std::string app = textIn(action->focusAtStart, "app");
  // Refused before any key is pressed: without a target or an application the new content could
  // not be matched to its source, and a field of kind "protected" is not copied from.
  if (target.empty() || !_unmoved(action) || app.empty() ||
      textIn(action->focusAtStart, "kind") == "protected") {
    _answer(action, kUnavailable);
    co_return;
  }
  const SessionPlatform::ReadOptions metadata{true, true};
  // The empty format list asks for no content, just for the metadata. The revision found here is
  // the baseline that the polling below compares with.
  auto before = co_await quietly(SessionPlatform::readClipboard(Value(Value::List{}), metadata),
                                 "reading metadata");
  if (life.expired() || !_active(action)) {
    co_return;
  }
  const auto revision = revisionIn(flat(before));
  if (!revision || !_unmoved(action)) {
    _answer(action, kUnavailable);
    co_return;
  }
  // The focus is queried again because it may have shifted during the metadata read.
  const bool same = co_await _sameTarget(action);
  if (life.expired()) {
    co_return;
  }
  if (!_active(action) || !_unmoved(action)) {
    co_return;
  }
  if (!same) {
    _answer(action, kUnavailable);
    co_return;
  }
  auto pressed =
      co_await quietly(SessionPlatform::clipboardShortcut("copy", *revision, target), "copy key");
  if (life.expired() || !_active(action)) {
    co_return;
  }
  if (!pressed || !*pressed) {
    _answer(action, kUnavailable);
    co_return;
  }
  const std::int64_t epoch = action->epoch;
  // The application fills the clipboard in its own time after the key press, so each round pauses
  // first and then looks. If no round shows a change, the answer is kNoSelection.
  for (int round = 0; round < kPolls; ++round) {
    co_await quvo::async::sleep(timers_, kPollPause);
    if (life.expired() || current_ != action || layer_.wireEpoch() != epoch ||
        !_can(action->kind)) {
      co_return;
    }
    if (!_unmoved(action)) {
      _answer(action, kCancelled);
      co_return;
    }
    auto now = co_await quietly(SessionPlatform::readClipboard(Value(Value::List{}), metadata),
                                "reading metadata");
    if (life.expired() || current_ != action || layer_.wireEpoch() != epoch ||
        !_can(action->kind)) {
      co_return;
    }
    const auto moved = revisionIn(flat(now));
    // An unreadable revision is treated like an unchanged one. With a baseline of 41 and readings
    // of 41, none and 42, the third round goes on to the content.
    if (!moved || *moved == *revision) {
      continue;
    }
    // New content: it must come from the focused application, for the same field.
    bool usable = textIn(flat(now), "owner") == app;
    usable = usable && co_await _sameTarget(action);
    if (life.expired()) {
      co_return;
    }
    if (usable && _active(action) && _unmoved(action)) {
      auto read = co_await quietly(
          SessionPlatform::readClipboard(Value(valueList(action->formats)), {true, false}),
          "reading");
      if (life.expired() || !_active(action) || !_unmoved(action)) {
        co_return;
      }
      std::optional<ValueMap> item = flat(read);
      // The content comes from a second read, so it must carry the revision just seen and the same
      // owner; otherwise something else was put on the clipboard in between.
      usable = item && revisionIn(item) == moved && textIn(item, "owner") == app &&
               validated(*item);
      usable = usable && co_await _sameTarget(action);
      if (life.expired()) {
        co_return;
      }
      if (usable && _active(action)) {
        action->item = std::move(item);
        _offer(action);
        co_return;
      }
    }
    // The first change decides. If it cannot be used, polling stops, since later content would
    // have even less to do with the key press.
    _answer(action, kNoSelection);
    co_return;
  }
  _answer(action, kNoSelection);
}

// ---------------------------------------------------------------------------------------
// Offering and taking the item

void ClipboardActions::_offer(const ActionPtr &action) {
  // Can be reached from the read and from the "prepared" message, in either order; `offered` keeps
  // the item from being sent twice.
  if (!_active(action) || action->offered || !action->item) {
    return;
  }
  action->offered = true;
  const ValueMap &item = *action->item;
  if (textIn(item, "format") == kText) {
    _send(action, "item", json{{"format", kText}, {"text", textIn(item, "text")}});
  } else {
    const Value *bytes = item.find(std::string_view("bytes"));
    // For an image just the size is announced. The bytes wait until the taker answers
    // "acceptImage".
    const auto size = bytes != nullptr ? bytes->asBytes().size() : 0;
    _send(action, "item", json{{"format", kImage}, {"size", size}});
  }
}

void ClipboardActions::_takeItem(const ActionPtr &action, const json &message) {
  // One item per action: a text sets `transferring`, an image sets imageSize, and a further item
  // is dropped after either.
  if (action->transferring || action->imageSize) {
    return;
  }
  // Before this the host has not recorded its focus, so there would be no target to compare with
  // at paste time.
  if (session_.hosting() && !action->prepared) {
    return;
  }
  const auto format = textOf(message, "format");
  if (!format || !listHas(&action->formats, format->c_str())) {
    return;
  }
  if (*format == kText) {
    const json *text = member(message, "text");
    if (text == nullptr || !SessionClipboard::validText(*text)) {
      return;
    }
    // Set before the coroutine is spawned, so a second "item" message cannot start another write.
    action->transferring = true;
    ValueMap item{{"format", kText}, {"text", text->get<std::string>()}};
    quvo::async::spawn(_receivedItem(action, std::move(item)));
    return;
  }
  const auto size = integerOf(message, "size");
  // The announced size is checked before any channel is taken, which bounds what the peer can make
  // this side receive.
  if (!size || *size < static_cast<std::int64_t>(SessionPlatform::kMinPngBytes) ||
      *size > static_cast<std::int64_t>(SessionPlatform::kMaxPngBytes)) {
    return;
  }
  // Stored before the answer goes out, because the channel that the answer brings about is matched
  // against it.
  action->imageSize = *size;
  _send(action, "acceptImage");
}

Task<void> ClipboardActions::_receivedItem(ActionPtr action, ValueMap item) {
  std::weak_ptr<char> life = life_;
  // Text and images meet here, and received content passes the same check as content read locally.
  // _transferFailed stays silent if the action has already ended.
  if (!_active(action) || !validated(item) || !_active(action)) {
    _transferFailed(action);
    co_return;
  }
  if (!session_.hosting()) {
    // A viewer does not write yet. It keeps the item and waits for "applyCopy", so that content
    // which the host's clipboard no longer holds is not saved.
    action->item = std::move(item);
    action->verifying = true;
    _send(action, "verifyCopy");
    co_return;
  }
  ValueMap request = item;
  request.set("host", true);
  auto receipt = co_await quietly(SessionPlatform::writeClipboardReceipt(std::move(request)),
                                  "writing");
  if (life.expired() || !_active(action)) {
    co_return;
  }
  // Just a boolean true counts as written; a failed call, a missing "ok" and a value of another
  // type all count as failure.
  const Value *ok = receipt ? (*receipt).find(std::string_view("ok")) : nullptr;
  if (ok == nullptr || !ok->isBool() || !ok->asBool()) {
    _answer(action, kUnavailable);
    co_return;
  }
  const auto revision = revisionIn(receipt);
  const std::string target = textIn(action->focusAtStart, "target");
  // The paste key needs proof that the clipboard still holds this item and that the field is the
  // recorded one. If any condition is missing or the key press fails, the content stays on the
  // clipboard and is reported as staged.
  if (revision && !target.empty() &&
      isTrue(layer_.nativeCapabilities(), "clipboardGuardedKeys") &&
      textIn(action->focusAtStart, "kind") != "protected") {
    const bool same = co_await _sameTarget(action);
    if (life.expired()) {
      co_return;
    }
    if (same && _active(action) && _unmoved(action)) {
      auto pressed = co_await quietly(
          SessionPlatform::clipboardShortcut("paste", *revision, target), "paste key");
      if (life.expired() || !_active(action)) {
        co_return;
      }
      if (pressed && *pressed) {
        _answer(action, kPasted);
        co_return;
      }
    }
  }
  co_await _reportStage(action, revision);
}

Task<void> ClipboardActions::_reportStage(ActionPtr action, std::optional<Value> revision) {
  std::weak_ptr<char> life = life_;
  // Where revisions are supported, the clipboard is read once more so that kStaged is not claimed
  // for content since replaced. Without a revision there is nothing to compare, and kStaged is
  // reported unchecked.
  if (revision && isTrue(layer_.nativeCapabilities(), "clipboardRevision")) {
    auto now = co_await quietly(
        SessionPlatform::readClipboard(Value(Value::List{}), {true, true}), "reading metadata");
    if (life.expired() || !_active(action)) {
      co_return;
    }
    // An unreadable revision is an empty optional and differs from the known one, so a failed read
    // also ends as kCancelled.
    if (revisionIn(flat(now)) != revision) {
      _answer(action, kCancelled);
      co_return;
    }
  }
  _answer(action, kStaged);
}

// ---------------------------------------------------------------------------------------
// Completing a copy

Task<void> ClipboardActions::_confirmCopy(ActionPtr action) {
  // The host's last word before the viewer writes: the clipboard must still have the offered
  // revision and owner, and the focus must be on the same field.
  std::weak_ptr<char> life = life_;
  auto now = co_await quietly(SessionPlatform::readClipboard(Value(Value::List{}), {true, true}),
                              "reading metadata");
  if (life.expired() || !_active(action)) {
    co_return;
  }
  // Two empty optionals compare equal, hence the separate has_value() test: without it, two
  // missing revisions would pass as an unchanged clipboard.
  const bool kept = revisionIn(flat(now)) == revisionIn(action->item) &&
                    revisionIn(action->item).has_value() &&
                    textIn(flat(now), "owner") ==
                        textIn(action->focusAtStart, "app");
  const bool same = kept && co_await _sameTarget(action);
  if (life.expired()) {
    co_return;
  }
  if (same && _active(action) && _unmoved(action)) {
    _send(action, "applyCopy");
    co_return;
  }
  if (!_active(action) || !_unmoved(action)) {
    co_return;
  }
  _answer(action, kCancelled);
}

Task<void> ClipboardActions::_applyCopy(ActionPtr action) {
  std::weak_ptr<char> life = life_;
  // Taken out before the wait, because release() clears the action's item if the action ends
  // during the write. The local copy is also what gets staged on failure.
  ValueMap item = std::move(*action->item);
  action->item.reset();
  bool written = false;
  if (_active(action) && _unmoved(action)) {
    auto done = co_await quietly(SessionPlatform::writeClipboard(item), "writing");
    if (life.expired()) {
      co_return;
    }
    written = done && *done;
  }
  if (!_active(action)) {
    co_return;
  }
  // If the write failed or was skipped because the interaction had changed, the item is kept for
  // applyReceived(). It is staged before _finish, so the notification sent there finds it
  // available.
  if (!written) {
    _stageReceived(std::move(item));
  }
  // Sent whether the item was written or staged; the host then finishes as kCopied, while the
  // result here tells the two apart.
  _send(action, "received");
  _finish(action, written ? kCopied : kReceived);
}

// ---------------------------------------------------------------------------------------
// Staging and applying (viewer)

void ClipboardActions::_forgetStaged() {
  stagedTimer_.cancel();
  stagedItem_.reset();
}

void ClipboardActions::_stageReceived(ValueMap item) {
  // Replaces any earlier item and starts its time limit afresh. On expiry the item is dropped and
  // the session notified, since hasReceived() changes its answer.
  stagedItem_ = std::move(item);
  std::weak_ptr<char> life = life_;
  stagedTimer_ = timers_.after(kStagedLimit, [this, life] {
    if (life.expired()) {
      return;
    }
    stagedItem_.reset();
    session_.notify();
  });
}

Task<std::string> ClipboardActions::applyReceived() {
  if (!stagedItem_ || !hasReceived() || current_) {
    co_return std::string(kUnavailable);
  }
  std::weak_ptr<char> life = life_;
  // Moved out before the wait, so a second call finds nothing to apply. Meanwhile applyingStaged_
  // keeps canStart from allowing a new action.
  ValueMap item = std::move(*stagedItem_);
  stagedItem_.reset();
  stagedTimer_.cancel();
  const std::int64_t epoch = layer_.epoch();
  applyingStaged_ = true;
  SessionClipboard *sync = session_.clipboardSync();
  if (sync != nullptr) {
    sync->quickExchange(true);
  }
  session_.notify();
  auto written = co_await quietly(
      quvo::async::waitAtMost(timers_, kStagedLimit, SessionPlatform::writeClipboard(item)),
      "writing");
  if (life.expired()) {
    co_return std::string(kCancelled);
  }
  applyingStaged_ = false;
  // Fetched again and not reused, because the pointer from before the wait may no longer be the
  // session's.
  if ((sync = session_.clipboardSync()) != nullptr) {
    sync->quickExchange(false);
  }
  std::string result = kCancelled;
  // With another epoch or without the right to copy, the item is dropped and the result stays
  // kCancelled.
  if (epoch == layer_.epoch() && _can("copy")) {
    // Three levels must hold: the outer is empty if the call threw, the middle if waitAtMost
    // yielded nothing, and the innermost is the write's own answer. On failure the item is staged
    // again with a new time limit.
    const bool ok = written && *written && **written;
    if (!ok) {
      _stageReceived(std::move(item));
    }
    result = ok ? kCopied : kReceived;
  }
  session_.notify();
  co_return result;
}

// ---------------------------------------------------------------------------------------
// Images

bool ClipboardActions::_channelFits(const ActionPtr &action, std::string_view label) const {
  // A channel fits when an image size has been accepted, its label names this action and no
  // transfer has begun. receiveChannel repeats the test, as acceptsChannel promises nothing about
  // the time after it.
  return _active(action) && label == action->label() && !action->image.hasPort() &&
         action->imageSize.has_value() && !action->transferring;
}

bool ClipboardActions::acceptsChannel(std::string_view label) const {
  return _channelFits(current_, label);
}

void ClipboardActions::receiveChannel(quvo::webrtc::DataChannelPtr channel) {
  auto action = current_;
  if (!channel || !_channelFits(action, channel->label())) {
    if (channel) {
      channel->close();
    }
    return;
  }
  action->transferring = true;
  std::weak_ptr<char> life = life_;
  // The callbacks are handed to a member of the action itself, so they hold it weakly; a strong
  // pointer stored there would keep the action alive.
  std::weak_ptr<Action> weak = action;
  action->image.receive(
      std::move(channel), *action->imageSize,
      [this, life, weak](std::optional<quvo::engine::Bytes> bytes) {
        auto running = weak.lock();
        if (life.expired() || !running) {
          return;
        }
        // No bytes means that the transfer failed, so the peer is told at once and need not wait
        // for the time limit.
        if (!bytes) {
          _transferFailed(running);
          return;
        }
        if (!_active(running)) {
          return;
        }
        ValueMap item{{"format", kImage}, {"bytes", std::move(*bytes)}};
        quvo::async::spawn(_receivedItem(running, std::move(item)));
      },
      [this, weak] {
        auto running = weak.lock();
        return running != nullptr && _active(running);
      });
}

Task<void> ClipboardActions::_sendImage(ActionPtr action) {
  std::weak_ptr<char> life = life_;
  auto channel = session_.openChannel(action->label());
  // Opening the channel does not prove that the action still runs, so a channel for an ended one
  // is closed here and not left open.
  if (!_active(action)) {
    if (channel) {
      channel->close();
    }
    co_return;
  }
  if (!channel) {
    _transferFailed(action);
    co_return;
  }
  const Value *bytes = action->item->find(std::string_view("bytes"));
  bool sent = false;
  try {
    sent = co_await action->image.send(std::move(channel), bytes->asBytes());
  } catch (...) {
    g_debug("clipboard action: sending the image failed: %s",
            quvo::async::failureText(std::current_exception()).c_str());
  }
  if (life.expired()) {
    co_return;
  }
  // Success sends no message of its own: the action stays open until the taker answers with a
  // result or asks for verification.
  if (!sent) {
    _transferFailed(action);
  }
}

// ---------------------------------------------------------------------------------------
// Checks and texts

bool ClipboardActions::validated(const ValueMap &item) {
  // Applies to content read here as well as received. The format decides which member must be
  // present and of which type; image bytes must pass both tests, and any other format is refused.
  const Value *format = item.find(std::string_view("format"));
  if (format == nullptr || !format->isString()) {
    return false;
  }
  if (format->asString() == kText) {
    const Value *text = item.find(std::string_view("text"));
    return text != nullptr && text->isString() && SessionClipboard::validPlainText(text->asString());
  }
  if (format->asString() != kImage) {
    return false;
  }
  const Value *bytes = item.find(std::string_view("bytes"));
  return bytes != nullptr && bytes->isBytes() && SessionPlatform::isClipboardPng(bytes->asBytes()) &&
         clipboardImageValid(bytes->asBytes());
}

std::string ClipboardActions::message(bool arabic, std::string_view code) {
  struct Text {
    const char *code, *english, *arabic;
  };
  static constexpr Text kTexts[] = {
      {kCopied, "Copied to this device.", "تم النسخ إلى هذا الجهاز."},
      {kPasted, "The computer received the Paste shortcut.", "استلم الكمبيوتر أمر اللصق."},
      {kShortcutSent, "Paste shortcut sent to the computer.",
       "تم إرسال أمر اللصق إلى الكمبيوتر."},
      {kStaged, "Ready on the computer clipboard.", "المحتوى جاهز في حافظة الكمبيوتر."},
      {kReceived, "Tap Copy received item to save it to this device.",
       "اضغط على نسخ العنصر المستلم لحفظه على هذا الجهاز."},
      {kNoSelection, "No selection copied.", "لم يُنسخ أي تحديد."},
      {kCancelled, "Clipboard action cancelled.", "أُلغي إجراء الحافظة."},
  };
  // kUnavailable has no entry: it and any unlisted code fall through to the general text below.
  for (const Text &text : kTexts) {
    if (code == text.code) {
      return arabic ? text.arabic : text.english;
    }
  }
  return arabic ? "إجراء الحافظة غير متاح." : "Clipboard action unavailable.";
}

}  // namespace quvo::app
