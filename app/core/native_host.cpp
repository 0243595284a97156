/*
 * Wraps calls to named host methods, sent over one installed channel, in coroutines that turn each
 * answer into a plain value, an exception or a sentence in the user's language. One HostState
 * holds the installed objects, the cached capabilities and two flags. refreshCapabilities replaces
 * the cache, and the synchronous queries and several guards only read it, so it has to run before
 * they can report what the host offers. The flags record what was asked of the host, so that
 * release and stopCapture still get through when the cache has been emptied. setChannel has to
 * come before the first host call.
 */
#include "app/core/native_host.hpp"

#include <glib.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <stdexcept>

#include "app/core/core_messages.hpp"
#include "app/core/host_channel.hpp"
#include "app/core/host_channel_error.hpp"
#include "app/core/l10n.hpp"
#include "app/core/state_error.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/file_saver.hpp"

namespace quvo::app {

using quvo::async::Millis;
using quvo::async::Task;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;

namespace {

constexpr Millis kInitializeLimit{1500};
constexpr std::string_view kScreenSharingNotGranted = "Screen sharing was not granted.";

struct Reason {
  std::string_view code;
  const Message *text;
};

constexpr std::array<Reason, 6> kReasons{{
    {"no-display", &msg::kReasonNoDisplay},
    {"no-xtest", &msg::kReasonNoXtest},
    {"portal-missing", &msg::kReasonPortalMissing},
    {"pipewire-missing", &msg::kReasonPipewireMissing},
    {"wayland-view-only", &msg::kReasonWaylandViewOnly},
    {"wayland-input-not-granted", &msg::kReasonWaylandInputNotGranted},
}};

// The three pointers are borrowed: nothing here frees them, so the installed objects have to
// outlive the calls that use them.
struct HostState {
  HostChannel *channel = nullptr;
  quvo::async::Timers *timers = nullptr;
  quvo::ui::FileSaver *fileSaver = nullptr;
  // A copy of the host's last "capabilities" answer; empty at start and after a failed
  // refresh.
  ValueMap capabilities;
  bool arabic = false;
  // "authorize" was sent since the last "release": the host may have remote input on.
  bool inputArmed = false;
  // "portal.start" was sent since the last "portal.stop".
  bool portalStarted = false;
};

HostState &host() {
  static HostState state;
  return state;
}

// Only a boolean true counts; a number 1 or a string "true" is read as false.
bool cachedTrue(std::string_view key) {
  const Value &v = host().capabilities[key];
  return v.isBool() && v.asBool();
}

// The language is read at the time of the call, so a sentence already built or thrown keeps its
// language when setHostArabic changes it later.
std::string sentence(const Message &message) {
  return std::string(l10nFor(host().arabic).text(message));
}

// The text of a value: a string as itself, null as nothing, other kinds in a short form.
std::optional<std::string> textOf(const Value &value) {
  switch (value.type()) {
    case Value::Type::Null:
      return std::nullopt;
    case Value::Type::String:
      return value.asString();
    case Value::Type::Bool:
      return value.asBool() ? "true" : "false";
    case Value::Type::Int:
      return std::to_string(value.asInt());
    case Value::Type::Double:
      return std::to_string(value.asDouble());
    default:
      return value.describe();
  }
}

// Argument maps are built outside the coroutines: GCC 12 cannot keep a braced list of string
// literals in a coroutine frame.
Value argumentMap(std::string_view key, Value value) { return ValueMap{{Value(key), std::move(value)}}; }

ValueMap unimplementedPermissions(std::string reason) {
  return ValueMap{{"input", false}, {"screen", false}, {"reason", std::move(reason)}};
}

// Not a coroutine itself: channel() runs at once, so a missing channel throws in the caller's own
// body, inside the try blocks of refreshCapabilities and release.
Task<MethodResult> call(std::string method, Value arguments = {}) {
  return NativeHost::channel().invoke(std::move(method), std::move(arguments));
}

}  // namespace

void NativeHost::setChannel(HostChannel *channel) { host().channel = channel; }

HostChannel &NativeHost::channel() {
  if (!host().channel) {
    throw std::logic_error("the host channel is not installed");
  }
  return *host().channel;
}

void NativeHost::setTimers(quvo::async::Timers &timers) { host().timers = &timers; }

void NativeHost::setFileSaver(quvo::ui::FileSaver *saver) { host().fileSaver = saver; }

// Clears the cache, the language and both flags but leaves the channel, timers and file saver
// installed. Nothing is sent to the host.
void NativeHost::reset() {
  HostState &s = host();
  s.capabilities = ValueMap();
  s.arabic = false;
  s.inputArmed = false;
  s.portalStarted = false;
}

bool NativeHost::hostArabic() { return host().arabic; }
void NativeHost::setHostArabic(bool arabic) { host().arabic = arabic; }

bool NativeHost::canControl() { return cachedTrue("control"); }
bool NativeHost::canTypeText() { return cachedTrue("text"); }
bool NativeHost::switchableDisplays() { return cachedTrue("displays"); }

bool NativeHost::portalCapture() {
  const Value &v = host().capabilities["capture"];
  return v.isString() && v.asString() == "portal";
}

std::string NativeHost::linuxSessionType() {
  return textOf(host().capabilities["sessionType"]).value_or("unknown");
}

// An unknown session type counts as not bindable, so this is false until a refresh has reported
// "x11".
bool NativeHost::agentWindowBindable() { return linuxSessionType() == "x11"; }

// The host only reports whether the hotkey works; the key names are fixed here.
std::optional<std::string> NativeHost::panicHotkey() {
  if (cachedTrue("hotkey")) {
    return "Ctrl+Alt+Shift+X";
  }
  return std::nullopt;
}

std::optional<std::string> NativeHost::cannotControlReason() {
  return linuxReason(textOf(host().capabilities["reasonCode"]).value_or(""));
}

const ValueMap &NativeHost::capabilities() { return host().capabilities; }

// An unlisted code, the empty one included, gives no sentence, and each caller picks its own
// substitute: permissions uses an empty text, prepareCapture the one for a missing portal.
std::optional<std::string> NativeHost::linuxReason(std::string_view code) {
  for (const auto &reason : kReasons) {
    if (reason.code == code) {
      return sentence(*reason.text);
    }
  }
  return std::nullopt;
}

// Uses the installed timers if there are some and the system timers otherwise, so setTimers has to
// come first to have an effect on the limit.
Task<void> NativeHost::initialize() {
  quvo::async::Timers &timers = host().timers ? *host().timers : quvo::async::systemTimers();
  // Start-up goes on after the limit; the refresh itself runs on and still fills the cache.
  if (!co_await quvo::async::waitAtMost(timers, kInitializeLimit, refreshCapabilities())) {
    g_message("capabilities: no answer within %lld ms, starting without them",
              static_cast<long long>(kInitializeLimit.count()));
  }
}

// The answer is gathered in a local map and put in place at the end, so readers see the old
// capabilities during the wait. An error, an exception or an answer that is not a map leaves the
// new map empty, and the old one is still replaced.
Task<void> NativeHost::refreshCapabilities() {
  ValueMap fresh;
  try {
    MethodResult result = co_await call("capabilities");
    if (result.isSuccess() && result.value().isMap()) {
      fresh = result.value().asMap();
    } else if (!result.isSuccess()) {
      g_message("capabilities: %s", result.isError() ? result.code().c_str() : "not implemented");
    }
  } catch (const std::exception &e) {
    g_warning("capabilities: %s", e.what());
  }
  host().capabilities = std::move(fresh);
}

Task<ValueMap> NativeHost::permissions() {
  MethodResult result = co_await call("permissions");
  if (result.isNotImplemented()) {
    // The dereference relies on kReasons keeping its "no-display" row.
    co_return unimplementedPermissions(*linuxReason("no-display"));
  }
  const Value &answer = valueOrThrow(result, "permissions");
  ValueMap out = answer.isMap() ? answer.asMap() : ValueMap();
  // Overwrites any reason the host sent with a sentence made from its reasonCode, or with an empty
  // text if the code is missing or unlisted.
  out.set("reason", linuxReason(textOf(out["reasonCode"]).value_or("")).value_or(""));
  co_return out;
}

// Control can be refused twice with the same error code: by the cache, before anything is sent, or
// by the host answering false. Any other successful answer, null included, counts as accepted.
Task<void> NativeHost::input(Value message) {
  if (!canControl()) {
    throw HostChannelError("CONTROL_DISABLED", "");
  }
  MethodResult result = co_await call("input", std::move(message));
  const Value &answer = valueOrThrow(result, "input");
  if (answer.isBool() && !answer.asBool()) {
    throw HostChannelError("CONTROL_DISABLED", "");
  }
}

// Leaves inputArmed as it is, so a later release still reaches the host.
Task<void> NativeHost::releasePressed() {
  if (!canControl() && !host().inputArmed) {
    co_return;
  }
  MethodResult result = co_await call("releaseInput");
  (void)valueOrThrow(result, "releaseInput");
}

Task<void> NativeHost::authorize(bool enabled) {
  // Turning input off must reach the host even when the cache was emptied meanwhile.
  if (!canControl() && !(host().inputArmed && !enabled)) {
    co_return;
  }
  // Set before the wait, so a release that runs meanwhile, or after a failed call, still goes out.
  // Turning input off does not clear the flag; release and reset do.
  if (enabled) {
    host().inputArmed = true;
  }
  MethodResult result = co_await call("authorize", argumentMap("enabled", enabled));
  (void)valueOrThrow(result, "authorize");
}

Task<void> NativeHost::release() {
  if (!canControl() && !host().inputArmed) {
    co_return;
  }
  // Cleared before the wait, so an authorize sent in the meantime can set it again without this
  // call wiping it out. Failures below are logged and not thrown.
  host().inputArmed = false;
  try {
    MethodResult result = co_await call("release");
    if (!result.isSuccess()) {
      g_debug("release: %s", result.isError() ? result.code().c_str() : "not implemented");
    }
  } catch (const std::exception &e) {
    g_warning("release: %s", e.what());
  }
}

Task<void> NativeHost::ensureMediaEngine() {
  MethodResult result = co_await call("audioServer");
  if (result.isNotImplemented()) {
    co_return;
  }
  const Value &answer = valueOrThrow(result, "audioServer");
  // Only an explicit false stops the caller. A host without this method, or an answer of another
  // kind, passes.
  if (answer.isBool() && !answer.asBool()) {
    throw StateError(sentence(msg::kNeedsAudioServer));
  }
}

// Refreshes first because the choice below rests on the cache. Wayland without portal capture is
// an error, portal capture starts the portal, and any other case needs no preparation. A failed
// refresh leaves the session type "unknown" and so falls in the last group.
Task<void> NativeHost::prepareCapture() {
  co_await refreshCapabilities();
  if (linuxSessionType() == "wayland" && !portalCapture()) {
    auto reason = linuxReason(textOf(host().capabilities["reasonCode"]).value_or(""));
    throw StateError(reason.value_or(sentence(msg::kReasonPortalMissing)));
  }
  if (portalCapture()) {
    co_await startPortal();
  }
}

Task<void> NativeHost::startPortal() {
  // Set before the call, so stopCapture sends "portal.stop" even if the start fails or has not
  // been answered yet.
  host().portalStarted = true;
  MethodResult result = co_await call("portal.start");
  if (result.isNotImplemented()) {
    throw HostNotImplementedError("portal.start");
  }
  if (!result.isError()) {
    co_return;
  }
  g_message("quvo: portal: %s: %s", result.code().c_str(), result.message().c_str());
  const std::string &code = result.code();
  if (code == "PORTAL_DENIED") {
    // One English text for both languages; errorText shows its Arabic form.
    throw StateError(std::string(kScreenSharingNotGranted));
  }
  if (code == "PIPEWIRE_MISSING") {
    throw StateError(sentence(msg::kReasonPipewireMissing));
  }
  if (code == "PORTAL_UNAVAILABLE") {
    throw StateError(sentence(msg::kReasonPortalMissing));
  }
  // Codes not listed above share one general sentence; the host's own message goes only to the
  // log.
  throw StateError(sentence(msg::kPortalStartFailed));
}

// An error from the host is only logged, but a host that does not implement the method makes this
// throw.
Task<void> NativeHost::stopCapture() {
  // A portal session that was started is stopped even if the cache no longer says "portal".
  if (!portalCapture() && !host().portalStarted) {
    co_return;
  }
  host().portalStarted = false;
  MethodResult result = co_await call("portal.stop");
  if (result.isNotImplemented()) {
    throw HostNotImplementedError("portal.stop");
  }
  if (result.isError()) {
    g_debug("portal.stop: %s", result.code().c_str());
  }
}

// Without a sourceId a null is sent under that key. The result is true only for a boolean true.
Task<bool> NativeHost::configureCapture(std::optional<std::string> sourceId) {
  Value id = sourceId ? Value(*sourceId) : Value();
  MethodResult result = co_await call("selectDisplay", argumentMap("sourceId", std::move(id)));
  const Value &answer = valueOrThrow(result, "selectDisplay");
  co_return answer.isBool() && answer.asBool();
}

Task<std::optional<std::string>> NativeHost::displayIdentity(std::string sourceId) {
  MethodResult result =
      co_await call("displayIdentity", argumentMap("sourceId", std::move(sourceId)));
  // A null answer becomes an empty optional, and a number becomes its text: 42 gives "42".
  co_return textOf(valueOrThrow(result, "displayIdentity"));
}

Task<std::optional<CaptureSize>> NativeHost::captureSize(std::string sourceId) {
  MethodResult result = co_await call("captureSize", argumentMap("sourceId", std::move(sourceId)));
  if (!result.isSuccess()) {
    co_return std::nullopt;
  }
  const Value &width = result.value()["width"];
  const Value &height = result.value()["height"];
  // Both sides have to be positive integers. A width of 0, or one sent as a double such as 1920.0,
  // gives no size, just as a failed call does.
  if (!width.isInt() || !height.isInt() || width.asInt() <= 0 || height.asInt() <= 0) {
    co_return std::nullopt;
  }
  co_return CaptureSize{width.asInt(), height.asInt()};
}

// A host without this method counts as being on the approved display, while an error counts as not
// being on it. In a successful answer only an explicit false says no. The window id may come as an
// integer or a double, whose fraction is dropped; other kinds give 0.
Task<ForegroundTarget> NativeHost::foregroundTarget() {
  MethodResult result = co_await call("foregroundTarget");
  if (result.isNotImplemented()) {
    co_return ForegroundTarget{true, 0};
  }
  if (result.isError()) {
    co_return ForegroundTarget{false, 0};
  }
  const Value &answer = result.value();
  const Value &approved = answer["onApprovedDisplay"];
  const Value &window = answer["windowId"];
  co_return ForegroundTarget{!(approved.isBool() && !approved.asBool()),
                             window.isInt()      ? window.asInt()
                             : window.isDouble() ? static_cast<std::int64_t>(window.asDouble())
                                                 : 0};
}

Task<void> NativeHost::setAppFullscreen(bool enabled) {
  MethodResult result = co_await call("fullscreen", argumentMap("enabled", enabled));
  (void)valueOrThrow(result, "fullscreen");
}

std::optional<std::string> NativeHost::localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // POSIX leaves open whether a name that was cut short ends in a zero byte. The buffer starts
  // zeroed and its last byte is withheld from the call, so the string always ends.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return std::nullopt;
  }
  return std::string(name);
}

Task<bool> NativeHost::saveLocalFile(std::string suggestedName,
                                     std::vector<std::uint8_t> bytes) {
  if (!host().fileSaver) {
    throw std::logic_error("no file saver is installed");
  }
  co_return co_await host().fileSaver->save(std::move(suggestedName), std::move(bytes));
}

// These three finish without sending anything to the host, so callers can await them like the
// other methods.
Task<void> NativeHost::keepScreenOn(bool) { co_return; }
Task<void> NativeHost::showShareAsk(Value) { co_return; }
Task<void> NativeHost::cancelShareAsk(std::string) { co_return; }

}  // namespace quvo::app
