// RemoteSession: control of the host's desktop and the switching of its displays.
//
// Control is asked for by the viewer ("control.request"), granted or refused by the host user,
// and revoked by the host user, the panic hotkey, the service, a capture change or a lost
// permission. Every change on the host runs on the control chain, one at a time, and carries
// the control generation it was made with: after each wait a change whose generation moved on
// does nothing more, so only the newest change takes effect. `controlEpoch` moves only when
// control is taken away on purpose, which tells a display switch not to restore it.
//
// Display switching: the host offers its identified displays (at least two, the shared one
// among them) and the viewer picks one by index. `displayRevision` moves with every change of
// the offered set, so an offer or a switch overtaken by a newer one drops its result.

#include <glib.h>

#include <algorithm>
#include <string_view>

#include "app/core/json_fields.hpp"
#include "app/core/native_host.hpp"
#include "app/core/state_error.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_log.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;
using namespace wire;

namespace {

constexpr const char *kCompareCodeFirst = "Compare the security code before allowing control.";
constexpr const char *kChooseDisplay = "Choose a display that supports control and connect first.";
constexpr const char *kEnableAccessibility =
    "Enable accessibility access for Quvo in your device settings first.";
constexpr const char *kPermissionRemoved =
    "Control permission was removed. Enable it in system settings to continue.";
constexpr const char *kNeedAnotherDisplay =
    "Connect another supported display before allowing switching.";
constexpr const char *kLayoutChanged =
    "The display layout changed. Allow display switching again to continue.";
constexpr const char *kSwitchUnavailable = "Display switching is unavailable.";
constexpr const char *kApprovedLayoutChanged = "The approved display layout changed.";
constexpr const char *kCouldNotChange = "The host could not change displays.";
constexpr const char *kSeenNotControlled = "This display can be seen but not controlled.";
constexpr const char *kTakingLonger = "Display change is taking longer than expected.";

constexpr std::size_t kMaxDisplays = 16;
constexpr std::size_t kMaxDisplayNameUnits = 60;
constexpr int kPermissionStrikeLimit = 3;
constexpr Millis kSwitchWarningDelay{15000};

json controlMessage(bool enabled) {
  json out = typed("control");
  out["enabled"] = enabled;
  return out;
}

Task<void> nothing() { co_return; }

// The names a host gave its displays, each replaced by its 1-based number when the list does
// not match the count or the entry is no usable text. Names are shown as plain text.
std::vector<std::string> displayNamesOf(const json &message, std::size_t count) {
  const json *names = member(message, "names");
  const bool listMatches = names != nullptr && names->is_array() && names->size() == count;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name;
    if (listMatches && (*names)[i].is_string()) {
      const std::string given = (*names)[i].get<std::string>();
      if (quvo::text::utf16Length(given) <= kMaxDisplayNameUnits) {
        name = trimmed(given);
      }
    }
    out.push_back(name.empty() ? std::to_string(i + 1) : name);
  }
  return out;
}

bool permitsInput(const quvo::engine::ValueMap &answer) {
  const quvo::engine::Value *input = answer.find(std::string_view("input"));
  return input != nullptr && input->isBool() && input->asBool();
}

std::string permissionReason(const quvo::engine::ValueMap &answer) {
  const quvo::engine::Value *reason = answer.find(std::string_view("reason"));
  if (reason != nullptr && reason->isString() && !reason->asString().empty()) {
    return reason->asString();
  }
  return kEnableAccessibility;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The state of control

void RemoteSession::_storeControl(bool enabled) {
  const bool changed = control_ != enabled;
  control_ = enabled;
  if (changed) {
    // Pending session actions were aimed under the old state.
    ++actionEpoch_;
  }
  // The session actions also hear of a state they missed: a revoke tells them "off" early,
  // and a grant that overtook it then leaves `control` as it was.
  if (changed || _actions->controlOff() == enabled) {
    _actions->controlChanged(enabled);
  }
  if (changed) {
    for (const auto &feature : extensions_) {
      feature->onControl(enabled);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Granting and revoking on the host

Task<void> RemoteSession::setControl(bool enabled) {
  if (hosting_ && !enabled) {
    ++controlEpoch_;
  }
  return _setControl(enabled);
}

Task<void> RemoteSession::_setControl(bool enabled) {
  // Not a coroutine: the generation moves when the change is asked for, not when someone
  // gets round to awaiting it.
  if (!hosting_ || terminal()) {
    return nothing();
  }
  if (!enabled) {
    // Nothing aimed under control may run while it is being taken away.
    _actions->controlChanged(false);
  }
  const std::uint64_t generation = ++controlGeneration_;
  desiredControl_ = enabled;
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  return controlChain_.add([weak, generation, enabled]() -> Task<void> {
    auto session = weak.lock();
    if (!session) {
      return nothing();
    }
    return session->_controlStep(generation, enabled);
  });
}

Task<void> RemoteSession::_controlStep(std::uint64_t generation, bool enabled) {
  auto self = shared_from_this();
  if (generation != controlGeneration_) {
    co_return;
  }
  if (enabled) {
    co_await _grantChecks();
  }
  bool authorized = false;
  if (generation == controlGeneration_ && !_over()) {
    co_await NativeHost::authorize(enabled);
    authorized = true;
  }
  if (generation == controlGeneration_ && !_over()) {
    _storeControl(enabled);
    signal(controlMessage(enabled));
    g_message("session %s: control %s", shortId(sessionId_).c_str(), enabled ? "on" : "off");
    if (!enabled) {
      co_await NativeHost::release();
    }
    _notify();
  } else if (authorized && !desiredControl_) {
    // Overtaken by a revoke while the desktop was being armed: whatever it armed goes again.
    co_await NativeHost::release();
  }
}

Task<void> RemoteSession::_grantChecks() {
  if (!verification_ || !verification_->confirmed()) {
    throw StateError(kCompareCodeFirst);
  }
  if (!(connected() || peerReconnecting()) || !captureControllable_) {
    throw StateError(kChooseDisplay);
  }
  const quvo::engine::ValueMap answer = co_await NativeHost::permissions();
  if (!permitsInput(answer)) {
    throw StateError(permissionReason(answer));
  }
}

Task<void> RemoteSession::offerControl() {
  auto self = shared_from_this();
  if (!hosting_ || control_) {
    co_return;
  }
  if (verification_ && !verification_->confirmed()) {
    // The code comes first: the request card asks the host user to compare it.
    controlRequestPending_ = true;
    _notify();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await _setControl(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    _fail(failure);
  }
}

Task<void> RemoteSession::answerControlRequest(bool allow) {
  auto self = shared_from_this();
  if (!hosting_) {
    co_return;
  }
  if (!allow) {
    controlRequestPending_ = false;
    send(typed("control.denied"));
    _notify();
    co_return;
  }
  // A failed confirmation leaves the request waiting.
  co_await confirmSharePeer();
  controlRequestPending_ = false;
  std::exception_ptr failure;
  try {
    co_await _setControl(true);
  } catch (...) {
    failure = std::current_exception();
  }
  _notify();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void RemoteSession::_onServiceControl(const json &message) {
  if (preview_) {
    return;
  }
  const bool enabled = isTrue(message, "enabled");
  if (hosting_ && enabled) {
    return;  // only the host itself grants
  }
  if (hosting_) {
    // The service took control away: a grant still on the control chain must not turn it
    // back on when its desktop call returns, nor a display switch restore it.
    ++controlGeneration_;
    ++controlEpoch_;
    desiredControl_ = false;
  }
  _storeControl(enabled);
  controlRequested_ = false;
  if (enabled) {
    controlDeclined_ = false;
  } else {
    quvo::async::spawn(NativeHost::release());
  }
  _notify();
}

// ---------------------------------------------------------------------------------------
// The permission watch

Task<void> RemoteSession::_checkControlService() {
  auto self = shared_from_this();
  if (!hosting_ || !control_) {
    permissionStrikes_ = 0;
    co_return;
  }
  if (permissionCheckRunning_) {
    co_return;
  }
  permissionCheckRunning_ = true;
  try {
    const quvo::engine::ValueMap answer = co_await NativeHost::permissions();
    if (!control_ || _over()) {
      permissionStrikes_ = 0;
    } else if (permitsInput(answer)) {
      const bool struck = permissionStrikes_ > 0;
      permissionStrikes_ = 0;
      if (struck) {
        co_await _rearmControl();
      }
    } else {
      ++permissionStrikes_;
      if (permissionStrikes_ == 1) {
        _invalidateActions();
      }
      if (permissionStrikes_ >= kPermissionStrikeLimit) {
        permissionStrikes_ = 0;
        co_await setControl(false);
        error_ = kPermissionRemoved;
        _notify();
      }
    }
  } catch (const std::exception &e) {
    g_debug("session %s: permission check: %s", shortId(sessionId_).c_str(), e.what());
  }
  permissionCheckRunning_ = false;
}

Task<void> RemoteSession::_rearmControl() {
  const std::uint64_t generation = controlGeneration_;
  _invalidateActions();
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  return controlChain_.add([weak, generation]() -> Task<void> {
    auto session = weak.lock();
    if (!session) {
      return nothing();
    }
    return session->_rearmStep(generation);
  });
}

Task<void> RemoteSession::_rearmStep(std::uint64_t generation) {
  auto self = shared_from_this();
  if (generation != controlGeneration_ || _over() || !control_) {
    co_return;
  }
  // The viewer's input waits until the desktop has taken the renewed permission.
  inputPauseUntil_ = _now() + kReconnectInputPause.count();
  co_await NativeHost::authorize(true);
}

// ---------------------------------------------------------------------------------------
// Received control and display messages

void RemoteSession::requestControl() {
  if (hosting_ || preview_ || !ready() || control_ || controlRequested_ || peerViewOnly_) {
    return;
  }
  controlRequested_ = true;
  controlDeclined_ = false;
  send(typed("control.request"));
  _notify();
}

Task<void> RemoteSession::_onControlPacket(json message) {
  auto self = shared_from_this();
  const std::string type = textOf(message, "type").value_or("");
  if (hosting_) {
    if (type == "control.request") {
      if (!control_ && !unattended_) {
        controlRequestPending_ = true;
      }
    } else if (type == "display.request") {
      if (!unattended_ && NativeHost::switchableDisplays() && !displaySwitchAllowed()) {
        displayRequestPending_ = true;
      }
    } else if (type == "display.select") {
      co_await _switchDisplay(std::move(message));
    }
  } else {
    if (type == "control.denied") {
      controlRequested_ = false;
      controlDeclined_ = true;
    } else if (type == "display.denied") {
      displayRequestSent_ = false;
      displayRequestDeclined_ = true;
    } else if (type == "display.result") {
      _onDisplayResult(message);
    }
  }
  _notify();
}

void RemoteSession::_onDisplayAnnouncement(const json &message) {
  if (hosting_) {
    return;
  }
  const std::string type = textOf(message, "type").value_or("");
  const auto count = integerOf(message, "count");
  if (!count || *count < 0 || *count > std::int64_t(kMaxDisplays)) {
    return;
  }
  if (type == "display.available") {
    peerDisplayCount_ = int(*count);
    _notify();
    return;
  }
  if (type != "display.access") {
    return;
  }
  peerDisplayNames_ = displayNamesOf(message, std::size_t(*count));
  if (*count > 1) {
    displayRequestSent_ = false;
  }
  const auto selected = integerOf(message, "selected");
  const auto revision = integerOf(message, "revision");
  const auto known = [](const std::optional<int> &value) {
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
  };
  if (selected != known(selectedDisplay_) || revision != known(peerDisplayRevision_)) {
    _invalidateActions();
  }
  peerDisplayRevision_ = revision ? std::optional<int>(int(*revision)) : std::nullopt;
  selectedDisplay_ = selected && *selected >= 0 && *selected < *count
                         ? std::optional<int>(int(*selected))
                         : std::nullopt;
  _notify();
}

void RemoteSession::_onDisplayResult(const json &message) {
  if (!displaySwitching_) {
    return;
  }
  const json *request = member(message, "request");
  const bool hasRequest = request != nullptr && !request->is_null();
  const auto number = integerOf(message, "request");
  const bool answersLast = hasRequest ? number == std::int64_t(displaySelectCount_)
                                      : !peerDisplayRevision_.has_value();
  if (!answersLast) {
    return;
  }
  displaySwitchWarningTimer_.cancel();
  displaySwitching_ = false;
  if (!isTrue(message, "ok")) {
    hostNotice_ = kCouldNotChange;
  } else if (controlBeforeSwitch_ && !isTrue(message, "control")) {
    hostNotice_ = kSeenNotControlled;
  } else {
    hostNotice_.reset();
  }
}

// ---------------------------------------------------------------------------------------
// Displays on the host

Task<void> RemoteSession::_announceDisplayCount() {
  auto self = shared_from_this();
  if (!hosting_ || displayCountAnnounced_ || (verification_ && !verification_->confirmed())) {
    co_return;
  }
  displayCountAnnounced_ = true;
  try {
    const auto screens = co_await outside_.screenList();
    if (ready() && !_over()) {
      json out = typed("display.available");
      out["count"] = std::min(screens.size(), kMaxDisplays);
      send(out);
    }
  } catch (const std::exception &e) {
    g_debug("session %s: display count: %s", shortId(sessionId_).c_str(), e.what());
  }
}

void RemoteSession::_announceDisplays() {
  if (!hosting_) {
    return;
  }
  const bool allowed = displaySwitchAllowed();
  json out = typed("display.access");
  out["count"] = allowed ? displays_.size() : 0;
  out["revision"] = displayRevision_;
  int selected = -1;
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    if (captureSourceId_ == displays_[i].first) {
      selected = int(i);
    }
  }
  out["selected"] = selected;
  if (allowed) {
    json names = json::array();
    for (const auto &[id, name] : displayNames_) {
      names.push_back(name.empty() ? json(nullptr) : json(name));
    }
    out["names"] = names;
  }
  send(out);
}

Task<void> RemoteSession::allowDisplaySwitching(bool enable) {
  auto self = shared_from_this();
  if (!hosting_ || unattended_ || !NativeHost::switchableDisplays() || !ready()) {
    co_return;
  }
  const std::uint64_t revision = ++displayRevision_;
  _invalidateActions();
  displays_.clear();
  displayNames_.clear();
  _announceDisplays();
  _notify();
  if (!enable) {
    co_return;
  }
  auto screens = co_await outside_.screenList();
  if (screens.size() > kMaxDisplays) {
    screens.resize(kMaxDisplays);
  }
  std::vector<std::pair<std::string, std::string>> kept, names;
  for (const auto &source : screens) {
    const std::optional<std::string> identity = co_await outside_.displayIdentity(source.id);
    if (!identity) {
      continue;
    }
    kept.emplace_back(source.id, *identity);
    names.emplace_back(source.id, source.name);
  }
  if (displayRevision_ != revision || !ready() || _over()) {
    co_return;  // overtaken by a newer offer or withdrawal, or the session went
  }
  const bool sharedAmong =
      captureSourceId_ && std::any_of(kept.begin(), kept.end(), [&](const auto &display) {
        return display.first == *captureSourceId_;
      });
  if (!sharedAmong || kept.size() < 2) {
    throw StateError(kNeedAnotherDisplay);
  }
  displays_ = std::move(kept);
  displayNames_ = std::move(names);
  _announceDisplays();
  _notify();
}

Task<void> RemoteSession::answerDisplayRequest(bool allow) {
  auto self = shared_from_this();
  if (!hosting_) {
    co_return;
  }
  displayRequestPending_ = false;
  _notify();
  if (allow) {
    co_await allowDisplaySwitching(true);
  } else {
    send(typed("display.denied"));
  }
}

void RemoteSession::_invalidateDisplays(std::uint64_t revision) {
  if (revision != displayRevision_) {
    return;
  }
  ++displayRevision_;
  _invalidateActions();
  displays_.clear();
  displayNames_.clear();
  error_ = kLayoutChanged;
  _notify();
}

Task<void> RemoteSession::_switchDisplay(json message) {
  auto self = shared_from_this();
  if (!ready()) {
    co_return;
  }
  const json *request = member(message, "request");
  const json requestNumber =
      request != nullptr && request->is_number_integer() ? *request : json(nullptr);
  bool ok = false;
  try {
    ok = co_await _switchDisplaySteps(message);
  } catch (const std::exception &e) {
    // The viewer learns only that it did not work.
    g_message("session %s: display switch refused: %s", shortId(sessionId_).c_str(), e.what());
    ok = false;
  }
  _announceDisplays();
  json result = typed("display.result");
  result["ok"] = ok;
  result["control"] = control_;
  if (!requestNumber.is_null()) {
    result["request"] = requestNumber;
  }
  send(result);
}

Task<bool> RemoteSession::_switchDisplaySteps(const json &message) {
  auto self = shared_from_this();
  const auto index = integerOf(message, "index");
  const std::uint64_t revision = displayRevision_;
  const bool controlWasOn = control_;
  const std::uint64_t epoch = controlEpoch_;
  const auto approved = displays_;
  const json *seenRevision = member(message, "revision");
  const bool revisionMatches =
      seenRevision == nullptr || seenRevision->is_null() ||
      (seenRevision->is_number_unsigned() && seenRevision->get<std::uint64_t>() == revision) ||
      (seenRevision->is_number_integer() && seenRevision->get<std::int64_t>() >= 0 &&
       std::uint64_t(seenRevision->get<std::int64_t>()) == revision);
  if (!displaySwitchAllowed() || !index || *index < 0 ||
      *index >= std::int64_t(approved.size()) || shareInProgress_ || !revisionMatches) {
    throw StateError(kSwitchUnavailable);
  }
  const auto [key, identity] = approved[std::size_t(*index)];
  const auto screens = co_await outside_.screenList();
  for (const auto &display : approved) {
    const bool listed = std::any_of(screens.begin(), screens.end(), [&](const auto &source) {
      return source.id == display.first;
    });
    if (!listed) {
      _invalidateDisplays(revision);
      throw StateError(kApprovedLayoutChanged);
    }
  }
  if (captureSourceId_ != key) {
    ShareOptions options;
    options.audio = captureAudio_;
    options.fps = captureFrameRate_;
    for (const auto &source : screens) {
      if (source.id == key) {
        options.source = source;
      }
    }
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    options.allowCapture = [weak, key = key, identity = identity, revision]() {
      auto session = weak.lock();
      if (!session) {
        return []() -> Task<std::optional<bool>> { co_return false; }();
      }
      return session->_switchStillApproved(key, identity, revision);
    };
    co_await share(std::move(options));
  }
  const bool ok = captureSourceId_ == key && displayRevision_ == revision && displaySwitchAllowed();
  if (ok && controlWasOn && captureControllable_ && !control_ && controlEpoch_ == epoch) {
    // The capture change took control away on its own; nothing else did, so it comes back.
    try {
      co_await _setControl(true);
    } catch (const std::exception &e) {
      g_debug("session %s: control after a switch: %s", shortId(sessionId_).c_str(), e.what());
    }
  }
  co_return ok;
}

Task<std::optional<bool>> RemoteSession::_switchStillApproved(std::string key,
                                                              std::string identity,
                                                              std::uint64_t revision) {
  auto self = shared_from_this();
  const std::optional<std::string> current = co_await outside_.displayIdentity(key);
  const bool approved = current == identity && ready() && displayRevision_ == revision &&
                        displaySwitchAllowed();
  if (!approved) {
    _invalidateDisplays(revision);
  }
  co_return approved;
}

// ---------------------------------------------------------------------------------------
// Displays on the viewer

void RemoteSession::requestDisplays() {
  if (hosting_ || !ready() || displayRequestSent_) {
    return;
  }
  displayRequestSent_ = true;
  displayRequestDeclined_ = false;
  send(typed("display.request"));
  _notify();
}

void RemoteSession::switchRemoteDisplay(int index) {
  if (hosting_ || !ready() || displaySwitching_) {
    return;
  }
  if (selectedDisplay_ == index || index < 0 || index >= int(peerDisplayNames_.size())) {
    return;
  }
  send(typed("input.release"));
  displaySwitching_ = true;
  _invalidateActions();
  controlBeforeSwitch_ = control_;
  hostNotice_.reset();
  ++displaySelectCount_;
  json select = typed("display.select");
  select["index"] = index;
  select["request"] = displaySelectCount_;
  if (peerDisplayRevision_) {
    select["revision"] = *peerDisplayRevision_;
  }
  send(select);
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  displaySwitchWarningTimer_ = timers_.after(kSwitchWarningDelay, [weak] {
    auto session = weak.lock();
    if (session && session->displaySwitching_) {
      session->hostNotice_ = kTakingLonger;
      session->_notify();
    }
  });
  _notify();
}

}  // namespace quvo::app
