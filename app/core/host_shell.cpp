/*
 * Keeps the desktop host in step with the attached session. Session changes run `sync`, which
 * sends a status map through `update` when its content changed and one-time notices through
 * `tell`. Calls from the host travel the other way, through `handleNativeCall` to `act`, which
 * ends the session or takes control away. Outgoing calls are spawned and not awaited, so an answer
 * may arrive after the state has moved on; `hotkeyEpoch_` and `life_` decide whether it still
 * counts. The remembered flags hold what the user was already told.
 */
#include "app/core/host_shell.hpp"

#include <glib.h>

#include <exception>
#include <utility>

#include "app/core/host_channel.hpp"
#include "app/core/host_shell_messages.hpp"
#include "app/core/core_messages.hpp"
#include "app/core/l10n.hpp"
#include "app/core/native_host.hpp"

namespace quvo::app {

using quvo::async::Task;
using quvo::engine::MethodCall;
using quvo::engine::MethodReply;
using quvo::engine::MethodResult;
using quvo::engine::Value;

namespace {

// Sends a call whose answer nobody needs; failures and not-implemented are dropped.
Task<void> sendIgnoringAnswer(HostChannel &channel, std::string method, Value arguments) {
  // The method and arguments are held by value because the task can outlast its caller; the
  // channel is a reference and must outlive the call.
  try {
    (void)co_await channel.invoke(std::move(method), std::move(arguments));
  } catch (const std::exception &e) {
    g_debug("host shell: a call to the host failed: %s", e.what());
  }
}

// Notification servers read a notice body as a small markup language; a name inside must
// stay text.
std::string escapeMarkup(const std::string &text) {
  // GLib returns a newly allocated string, so it is copied and then released with `g_free`.
  gchar *escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

// An empty name would leave a gap in the sentence it is put into.
std::string nonEmpty(const std::string &name, const AppLocalizations &l10n) {
  return name.empty() ? std::string(l10n.text(msg::kOtherPerson)) : name;
}

// Each key and value with its length, so no text can make two maps read alike.
std::string renderStatus(const Value::Map &map) {
  // A "visible" entry that is true reads "7:visible=4:true;". Values that are neither booleans nor
  // strings all read "?", so `sync` would not notice a change in one; `statusMap` uses just those
  // two kinds.
  std::string out;
  for (const auto &[key, value] : map) {
    const std::string &name = key.asString();
    std::string shown = value.isBool() ? (value.asBool() ? "true" : "false")
                                       : value.isString() ? "\"" + value.asString() + "\""
                                                          : "?";
    out += std::to_string(name.size()) + ":" + name + "=" + std::to_string(shown.size()) + ":" +
           shown + ";";
  }
  return out;
}

Value titleArguments(bool arabic) {
  Value::Map map;
  map.set("title", std::string(l10nFor(arabic).text(msg::kAppTitle)));
  return map;
}

Value noticeArguments(const std::string &title, const std::string &body, bool arabic) {
  Value::Map map;
  map.set("title", title);
  map.set("body", escapeMarkup(body));
  map.set("rtl", arabic);
  return map;
}

}  // namespace

// The first usable name wins: the agent with the person it acts for, when hosting, then the peer's
// name, then the requester's. Empty names count as missing, and the caller chooses the fallback
// for nothing.
std::optional<std::string> helperLabel(const HostedSession &session,
                                       const AppLocalizations &l10n) {
  if (session.hosting()) {
    if (std::optional<HostedSession::Agent> agent = session.agentParticipant()) {
      return l10n.format(msg::kAgentFor,
                         {nonEmpty(agent->agent, l10n), nonEmpty(agent->onBehalfOf, l10n)});
    }
  }
  std::optional<std::string> peer = session.peerName();
  if (peer && !peer->empty()) {
    return peer;
  }
  std::optional<std::string> requester = session.requesterName();
  if (requester && !requester->empty()) {
    return requester;
  }
  return std::nullopt;
}

HostShell &HostShell::instance() {
  // Lives as long as the process: the host may call it until the very end.
  static HostShell *shell = new HostShell();
  return *shell;
}

HostShell::HostShell() = default;

// The installed handler captures `this`, so it must be removed before the object goes.
HostShell::~HostShell() {
  if (boundChannel_ != nullptr) {
    boundChannel_->setMethodCallHandler({});
  }
}

HostChannel &HostShell::channel() const { return NativeHost::channel(); }

// Installs the handler once, however many entry points call it. The channel is remembered so that
// the destructor clears the handler on the same object that received it.
void HostShell::bind() {
  if (bound_) {
    return;
  }
  bound_ = true;
  boundChannel_ = &channel();
  boundChannel_->setMethodCallHandler(
      [this](MethodCall call, MethodReply reply) { handleNativeCall(std::move(call), std::move(reply)); });
}

// The session is not owned: it must stay alive until another one, or null, is attached. The old
// subscription is dropped before the switch, and the told flags are reset so that the new session
// gets its own notices.
void HostShell::attach(HostedSession *session) {
  if (session == session_) {
    return;
  }
  sessionChanges_.reset();
  session_ = session;
  lastRequester_.reset();
  connectedTold_ = false;
  controlRequestSeen_ = false;
  controlSeen_ = false;
  if (session_ != nullptr) {
    sessionChanges_ = session_->changes().addListener([this] { sync(); });
  }
  bind();
  sync();
}

void HostShell::setUnattendedEnabled(bool enabled) {
  if (enabled == unattendedEnabled_) {
    return;
  }
  unattendedEnabled_ = enabled;
  sync();
}

void HostShell::setLanguage(bool arabic) {
  // Testing `bound_` lets a first call through even when the language equals the initial value, so
  // the host still receives its title.
  if (arabic == arabic_ && bound_) {
    return;
  }
  arabic_ = arabic;
  NativeHost::setHostArabic(arabic);
  bind();
  quvo::async::spawn(sendIgnoringAnswer(channel(), "shell.title", titleArguments(arabic)));
  // With the last text forgotten, the `sync` below sends the status again even if it reads the
  // same.
  lastStatusText_.clear();
  sync();
}

// The key is named only while the host has reported that it holds it; having a configured key is
// not enough.
std::optional<std::string> HostShell::panicNote(const AppLocalizations &l10n) const {
  std::optional<std::string> key = NativeHost::panicHotkey();
  if (key && hotkeyHeld_) {
    return l10n.format(msg::kPanicHint, {*key});
  }
  if (NativeHost::portalCapture()) {
    return std::string(l10n.text(msg::kNoGlobalShortcut));
  }
  return std::nullopt;
}

void HostShell::listenForShareAsks(std::function<void(Value)> callback) {
  shareAskCallback_ = std::move(callback);
  bind();
}

std::string HostShell::currentLabel() const {
  const AppLocalizations &l10n = l10nFor(arabic_);
  std::optional<std::string> label =
      session_ != nullptr ? helperLabel(*session_, l10n) : std::nullopt;
  return label ? *label : std::string(l10n.text(msg::kOtherPerson));
}

Value::Map HostShell::statusMap() const {
  const AppLocalizations &l10n = l10nFor(arabic_);
  const HostedSession *s = session_;
  // `live` begins with hosting, `sharing` only after approval and with a capture stream. A session
  // still waiting for approval therefore gives "visible" true, "active" false and the ready text.
  const bool live = s != nullptr && s->hosting() && !s->terminal();
  const bool sharing = s != nullptr && s->hosting() && s->approved() && s->hasCaptureStream() &&
                       !s->terminal();
  const std::string label = currentLabel();
  std::string status;
  if (sharing) {
    // Full control is tested before plain control, so the wider wording wins when both are true.
    if (s->agentFullControl()) {
      status = l10n.format(msg::kHasFullControl, {label});
    } else if (s->control()) {
      status = l10n.format(msg::kIsUsingThisComputer, {label});
    } else {
      status = l10n.format(msg::kSharingWith, {label});
    }
  } else {
    status = std::string(l10n.text(msg::kAppReady));
  }
  const bool shown = live || unattendedEnabled_;
  Value::Map map;
  map.set("visible", shown);
  map.set("active", sharing);
  map.set("resident", shown);
  map.set("status", status);
  map.set("stopLabel", std::string(l10n.text(msg::kStopSharing)));
  map.set("openLabel", std::string(l10n.text(msg::kOpenApp)));
  map.set("quitLabel", std::string(l10n.text(msg::kQuitApp)));
  map.set("noticeTitle", std::string(l10n.text(msg::kBeingShared)));
  map.set("hiddenTitle", std::string(l10n.text(msg::kStillRunning)));
  map.set("hiddenBody", std::string(l10n.text(msg::kStillConnected)));
  map.set("rtl", arabic_);
  return map;
}

void HostShell::sync() {
  Value::Map map = statusMap();
  std::string text = renderStatus(map);
  // `update` goes before `tell`: an inactive status clears `hotkeyHeld_` there, and `tell` reads
  // it to word its notice.
  if (text != lastStatusText_) {
    lastStatusText_ = std::move(text);
    update(std::move(map));
  }
  if (session_ != nullptr && session_->hosting()) {
    tell(currentLabel());
  }
}

void HostShell::update(Value::Map map) {
  const bool active = map["active"].asBool();
  if (!active) {
    // The host lets go of the key whenever sharing stops.
    hotkeyHeld_ = false;
    // An answer to an earlier update may still be on its way. If that one was sent with epoch 4
    // and sharing stops, the epoch becomes 5 and its late "hotkey" is ignored.
    ++hotkeyEpoch_;
  }
  // The lambda captures nothing, since the closure is gone once `update` returns while the
  // coroutine may still wait; parameters live in the coroutine's own frame.
  auto send = [](HostChannel &channel, Value arguments, bool active, std::uint64_t epoch,
                 std::weak_ptr<int> life, HostShell *self) -> Task<void> {
    MethodResult result = MethodResult::notImplemented();
    try {
      result = co_await channel.invoke("shell.update", std::move(arguments));
    } catch (const std::exception &e) {
      g_debug("host shell: the status update failed: %s", e.what());
      co_return;
    }
    // `life` has to be tested before anything is read through `self`, which may have been
    // destroyed during the wait.
    if (life.expired() || !active || !result.isSuccess()) {
      co_return;
    }
    const Value &hotkey = result.value()["hotkey"];
    if (hotkey.isBool() && epoch == self->hotkeyEpoch_) {
      self->hotkeyHeld_ = hotkey.asBool();
    }
  };
  quvo::async::spawn(send(channel(), Value(std::move(map)), active, hotkeyEpoch_, life_, this));
}

// Needs an attached session, which `sync` checks. Each notice marks a change, so repeated calls
// with the same state stay silent.
void HostShell::tell(const std::string &label) {
  const AppLocalizations &l10n = l10nFor(arabic_);
  HostedSession &s = *session_;
  std::optional<std::string> requester = s.requesterName();
  // Only a name different from the last one told, and not yet approved, raises a notice. A missing
  // name leaves `lastRequester_` alone, so the same name coming back is not announced twice.
  if (requester && !s.approved() && requester != lastRequester_) {
    lastRequester_ = requester;
    std::optional<std::string> named = helperLabel(s, l10n);
    notify(l10n.format(msg::kWantsToConnect, {named ? *named : *requester}),
           std::string(l10n.text(msg::kOpenToAnswer)));
  }
  if (s.connected() && !connectedTold_) {
    connectedTold_ = true;
    notify(l10n.format(msg::kIsConnected, {label}), std::string(l10n.text(msg::kTheyCanSee)));
  }
  const bool asking = s.controlRequestPending();
  // The fall back to false is recorded as well, so a later second request is announced again.
  if (asking != controlRequestSeen_) {
    controlRequestSeen_ = asking;
    if (asking) {
      notify(l10n.format(msg::kAsksToUse, {label}), std::string(l10n.text(msg::kOpenToAllow)));
    }
  }
  const bool control = s.control();
  if (control != controlSeen_) {
    controlSeen_ = control;
    if (control) {
      std::optional<std::string> key = NativeHost::panicHotkey();
      // The hint is left out unless the key is held, and the notice then has an empty body.
      notify(l10n.format(msg::kCanUseMouse, {label}),
             key && hotkeyHeld_ ? l10n.format(msg::kPanicHint, {*key}) : std::string());
    }
  }
}

void HostShell::notify(const std::string &title, const std::string &body) {
  quvo::async::spawn(
      sendIgnoringAnswer(channel(), "shell.notify", noticeArguments(title, body, arabic_)));
}

// Works on the session it is given and does nothing without a hosting one. Names matching neither
// branch fall through and finish normally.
Task<void> HostShell::act(std::string method, HostedSession *session) {
  if (session == nullptr || !session->hosting()) {
    co_return;
  }
  if (method == "shell.stop" || method == "portal.closed") {
    co_await session->end();
  } else if (method == "shell.panic") {
    // The first panic press takes control away and keeps the session; a press when nobody has
    // control ends it.
    if (session->control()) {
      // The shell may be destroyed while the session gives up control, so `life_` is copied before
      // the wait and checked before members are used again.
      std::weak_ptr<int> life = life_;
      co_await session->setControl(false);
      if (life.expired()) {
        co_return;
      }
      const AppLocalizations &l10n = l10nFor(arabic_);
      std::optional<std::string> key = NativeHost::panicHotkey();
      notify(std::string(l10n.text(msg::kControlStopped)),
             key ? l10n.format(msg::kPressAgainToEnd, {*key}) : std::string());
    } else {
      co_await session->end();
    }
  }
}

void HostShell::handleNativeCall(MethodCall call, MethodReply reply) {
  // The reply is sent after the work finishes, so the host learns of a stop once `end` has
  // completed. A failure is answered "FAILED" and then leaves the task as an exception, skipping
  // the success reply.
  auto run = [](Task<void> work, MethodReply reply) -> Task<void> {
    try {
      co_await std::move(work);
    } catch (const std::exception &e) {
      reply.error("FAILED", e.what());
      throw;
    }
    reply.success();
  };
  // Every other name is not one of ours; it is answered null and ignored.
  quvo::async::spawn(run(act(std::move(call.method), session_), std::move(reply)));
}

}  // namespace quvo::app
