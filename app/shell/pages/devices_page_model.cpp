/*
 * Turns the workspace's devices and the access list into rows, and carries out what the row
 * buttons ask for. Rows are worked out afresh on each call; a change in either source just tells
 * the listeners. Connecting, asking to share, restarting and waking pass through run(), which lets
 * one action in at a time and puts its failure in error_. A preview lives beside that, with its
 * own id, token and error. The life_ pointer lets a resumed coroutine learn whether the model
 * still exists.
 */
#include "app/shell/pages/devices_page_model.hpp"

#include "app/core/device_thumbnail_store.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "app/core/json_fields.hpp"
#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/workspace.hpp"
#include "app/sharing/share_ask.hpp"
#include "app/shell/pages/devices_page_messages.hpp"
#include "platform/text/trim.hpp"
#include "platform/async/call_keeping.hpp"

namespace quvo::app {

using quvo::text::trimmed;

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;

namespace {

using wire::isTrue;

// A missing key, a value that is not a string and a value that is not an object all give the
// fallback, so callers need no checks of their own.
std::string textOr(const json &object, const char *key, std::string fallback = {}) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return fallback;
}

// "favorite" is the number 1 for a favourite; anything else is not one.
bool isFavorite(const json &device) {
  auto it = device.find("favorite");
  return it != device.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

std::string lower(std::string text) {
  // Works byte by byte. The unsigned char parameter matters: std::tolower is undefined for most
  // negative values, which UTF-8 bytes above 127 become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives a host from the access list the shape of a workspace device, so that the list code can
// treat both alike. It carries no "favorite" or "can_wake", so such a row is no favourite and
// offers no wake; a host without a platform counts as "windows".
json remoteEntry(const json &host) {
  json entry = json::object();
  entry["id"] = textOr(host, "device");
  entry["owner"] = host.value("owner", json());
  entry["name"] = textOr(host, "name");
  entry["platform"] = textOr(host, "platform", "windows");
  entry["group_name"] = "";
  entry["online"] = isTrue(host, "online");
  entry["last_seen"] = host.value("last_seen", json());
  entry["remote_only"] = true;
  return entry;
}

// Sent as true or false, although isFavorite() reads the stored value as the number 1.
json favoriteChange(bool on) {
  json change = json::object();
  change["favorite"] = on;
  return change;
}

// Takes the preview by value, so it can run detached after the model has let go of it. Ending the
// session and revoking the grant are started together, and a failure is only logged.
Task<void> stopPreview(DevicePreview preview) {
  std::vector<Task<void>> steps;
  steps.push_back(endQuietly(preview.session));
  if (preview.revoke) {
    steps.push_back(preview.revoke());
  }
  try {
    co_await quvo::async::whenAll(std::move(steps));
  } catch (const std::exception &e) {
    g_debug("preview did not stop cleanly: %s", e.what());
  }
  // Comes after both steps, and also after a logged failure, so the session is still disposed of.
  preview.session->dispose();
}

}  // namespace

DevicesPageModel::DevicesPageModel(Workspace &workspace, Outside outside)
    : workspace_(workspace), outside_(std::move(outside)) {
  // Done before DeviceAccess is made, so that it and the later calls here share one set of
  // services.
  outside_.services = outside_.services.resolved(workspace_.api());
  access_ = std::make_unique<DeviceAccess>(workspace_, outside_.services);
  accessSubscription_ = access_->addListener([this] { changed(); });
  workspaceSubscription_ = workspace_.addListener([this] { changed(); });
  // Without a user object nothing is loaded here; refresh() loads the access list later.
  if (workspace_.user().is_object()) {
    quvo::async::spawn(access_->load());
  }
}

DevicesPageModel::~DevicesPageModel() {
  if (preview_) {
    // The preview moves into a coroutine of its own, which needs nothing from the model being
    // destroyed.
    quvo::async::spawn(stopPreview(std::move(*preview_)));
  }
  wakeTimer_.cancel();
  // Dropped before the disposal, so that a last change from access_ cannot call into a model that
  // is going away.
  accessSubscription_ = {};
  access_->dispose();
}

const AppLocalizations &DevicesPageModel::l10n() const { return l10nFor(workspace_.arabic()); }

void DevicesPageModel::changed() { notifyListeners(); }

std::string DevicesPageModel::filled(const Message &message, const std::string &value) const {
  return l10n().format(message, {value});
}

// ---- list ----

std::vector<json> DevicesPageModel::allDevices() const {
  // Starts from the workspace's own list and adds hosts that are not in it and for which the user
  // has a grant. With devices A and B, hosts B, C and D and a grant for C alone, the result is A,
  // B, C.
  std::vector<json> out = workspace_.devices();
  for (const json &host : access_->hosts()) {
    const std::string id = textOr(host, "device");
    const bool listed = std::any_of(out.begin(), out.end(),
                                    [&](const json &d) { return textOr(d, "id") == id; });
    if (!listed && access_->myGrant(id)) {
      out.push_back(remoteEntry(host));
    }
  }
  return out;
}

std::string DevicesPageModel::groupName(const std::string &group) const {
  return group == "Personal" ? std::string(l10n()(msg::kPersonal)) : group;
}

// The filter is applied first, then the text; a filter other than "online" or "favorites" lets
// every device through. The text is sought in the name, the group and the platform as shown in the
// current language: " OFF " becomes "off" and finds "Office PC".
std::vector<json> DevicesPageModel::shownDevices() const {
  const std::string needle = lower(trimmed(query_));
  std::vector<json> out;
  for (const json &d : allDevices()) {
    if (filter_ == "online" && !isTrue(d, "online")) {
      continue;
    }
    if (filter_ == "favorites" && !isFavorite(d)) {
      continue;
    }
    const std::string haystack =
        lower(textOr(d, "name") + " " + groupName(textOr(d, "group_name")) + " " +
              platformName(textOr(d, "platform"), workspace_.arabic()));
    // An empty search matches everything.
    if (!needle.empty() && haystack.find(needle) == std::string::npos) {
      continue;
    }
    out.push_back(d);
  }
  return out;
}

// One source is enough: the device's own flag, or else the access list's entry for it.
bool DevicesPageModel::online(const json &device) const {
  if (isTrue(device, "online")) {
    return true;
  }
  auto host = access_->host(textOr(device, "id"));
  return host && isTrue(*host, "online");
}

bool DevicesPageModel::canManageDevice(const json &device) const {
  // Checked first, so even the "devices.manage" permission does not open a device known only
  // through the access list.
  if (isTrue(device, "remote_only")) {
    return false;
  }
  return canManage(device, workspace_.user()) ||
         workspace_.permissions().count("devices.manage") != 0;
}

bool DevicesPageModel::waking(const std::string &deviceId) const {
  return waking_.count(deviceId) != 0;
}

// Builds each row from three sources: the device's JSON, its host entry and the user's grant. The
// show flags say which buttons a row has, the enabled flags whether they can be pressed now.
std::vector<DeviceRow> DevicesPageModel::rows() const {
  const AppLocalizations &words = l10n();
  const bool arabic = workspace_.arabic();
  std::vector<DeviceRow> out;
  for (const json &d : shownDevices()) {
    DeviceRow row;
    row.id = textOr(d, "id");
    row.name = textOr(d, "name");
    row.platform = textOr(d, "platform");
    row.thisDevice = workspace_.deviceId() && *workspace_.deviceId() == row.id;
    row.remoteOnly = isTrue(d, "remote_only");
    const auto host = access_->host(row.id);
    const bool isOnline = online(d);
    bool hostOnline = isOnline;
    // The host entry's own flag wins for connecting, restarting and previewing. A device marked
    // online whose host entry says false still reads "Online", but its Connect button is disabled.
    if (host && host->contains("online") && (*host)["online"].is_boolean()) {
      hostOnline = (*host)["online"].get<bool>();
    }
    // This device is treated as having no grant, so its row offers no connect, restart or preview.
    const auto grant = row.thisDevice ? std::nullopt : access_->myGrant(row.id);
    const bool manage = canManageDevice(d);
    // An online device no longer reads as waking, even while its waking_ entry waits for the next
    // check to remove it.
    const bool isWaking = waking(row.id) && !isOnline;

    std::string first;
    // Empty parts are skipped without a stray separator: "A", "" and "B" give "A · B".
    auto add = [&](const std::string &part) {
      if (!part.empty()) {
        first += first.empty() ? part : " · " + part;
      }
    };
    if (row.thisDevice) {
      add(std::string(words(msg::kThisDevice)));
    }
    add(platformName(row.platform, arabic));
    add(groupName(textOr(d, "group_name")));
    row.lines.push_back(first);
    if (!isOnline) {
      row.lines.push_back(words.format(msg::kLastSeen, {dateLabel(d.value("last_seen", json()), arabic)}));
    }
    if (!row.thisDevice) {
      if (const DeviceThumbnail *stored = workspace_.deviceThumbnail(row.id)) {
        row.picture = stored->image;
        // Milliseconds since 1970 are far below 2^53, so the conversion to double loses nothing.
        row.lines.push_back(words.format(msg::kLastPreview,
                                         {dateLabel(static_cast<double>(stored->capturedAt), arabic)}));
      }
    }
    row.status = std::string(isWaking ? words(msg::kWaking)
                                      : isOnline ? words(msg::kOnline) : words(msg::kOffline));
    row.positive = isOnline;

    row.showPreview = grant && host && isTrue(*host, "preview") && hostOnline;
    // One preview at a time: an id is set from the moment of opening, before anything has loaded.
    row.previewEnabled = !busy_ && !previewId_;
    row.showWake = !isOnline && !row.thisDevice && isTrue(d, "can_wake");
    row.wakeEnabled = !busy_ && !isWaking;
    row.wakeLabel = std::string(isWaking ? words(msg::kWaking) : words(msg::kWake));
    row.showAsk = isOnline && !row.thisDevice && row.platform == "android" && manage;
    row.askEnabled = !busy_;
    row.showConnect = grant.has_value();
    row.connectEnabled = !busy_ && hostOnline;
    // Needs the number 1; a JSON true does not compare equal to it.
    row.showRestart = grant && grant->contains("reboot") && (*grant)["reboot"] == 1;
    row.restartEnabled = !busy_ && hostOnline;
    row.showFavorite = manage;
    row.favorite = isFavorite(d);
    // Favourite and rename follow the workspace's busy flag, since their changes go through the
    // workspace's run() and not through this model's.
    row.favoriteEnabled = !workspace_.busy();
    row.showRename = manage;
    row.renameEnabled = !workspace_.busy();
    row.previewOpen = previewId_ && *previewId_ == row.id;
    out.push_back(std::move(row));
  }
  return out;
}

void DevicesPageModel::setQuery(std::string text) {
  // The previewed row may drop out of the new result, so the preview is closed on each change of
  // text.
  quvo::async::spawn(closePreview());
  query_ = std::move(text);
  changed();
}

void DevicesPageModel::setFilter(std::string filter) {
  // Choosing the current filter again changes nothing and leaves an open preview alone.
  if (filter == filter_) {
    return;
  }
  quvo::async::spawn(closePreview());
  filter_ = std::move(filter);
  changed();
}

// Clearing can only bring rows back, so an open preview keeps its row and is not closed.
void DevicesPageModel::clearSearch() {
  query_.clear();
  filter_ = "all";
  changed();
}

bool DevicesPageModel::accessErrorTile() const {
  // Only a failure with nothing loaded counts; after a successful load a failed one leaves the
  // list usable.
  return access_->error().has_value() && !access_->loaded();
}

// Gives no line while access is unknown, when there are no devices, or as soon as one device other
// than this one has a grant.
std::optional<std::string> DevicesPageModel::noGrantsLine() const {
  if (accessErrorTile() || !access_->loaded()) {
    return std::nullopt;
  }
  const auto all = allDevices();
  if (all.empty()) {
    return std::nullopt;
  }
  for (const json &d : all) {
    const std::string id = textOr(d, "id");
    if (!(workspace_.deviceId() && *workspace_.deviceId() == id) && access_->myGrant(id)) {
      return std::nullopt;
    }
  }
  return std::string(l10n()(msg::kNoGrants));
}

// ---- runner ----

Task<void> DevicesPageModel::run(Task<void> action) {
  // A second action is dropped, not queued, and leaves the running one's error state alone.
  if (busy_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  busy_ = true;
  error_.reset();
  signInAgain_ = false;
  changed();
  // The exception is kept so that the life check comes before any member is written.
  std::exception_ptr failure;
  try {
    co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  if (life.expired()) {
    co_return;
  }
  if (failure) {
    // Thrown again only to look at its type. The status and the exact message must both match, so
    // a change in that wording would stop the offer to sign in again.
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException &e) {
      signInAgain_ = e.status() == 403 &&
                     e.message() == "Sign in again before requesting unattended access.";
    } catch (...) {
    }
    error_ = errorText(failure, workspace_.arabic());
  }
  busy_ = false;
  changed();
}

Task<void> DevicesPageModel::refresh() {
  std::weak_ptr<int> life = life_;
  (void)co_await workspace_.run(workspace_.refresh());
  if (!life.expired()) {
    co_await access_->load();
  }
}

Task<void> DevicesPageModel::signInAgainPressed() {
  std::weak_ptr<int> life = life_;
  if (outside_.authDialog) {
    co_await quvo::async::callKeeping(outside_.authDialog);
  }
  if (!life.expired()) {
    error_.reset();
    changed();
  }
}

// ---- actions ----

Task<void> DevicesPageModel::connect(std::string deviceId) { co_await run(connectSteps(deviceId)); }

// Refuses while a session is active, closes any preview, then connects and hands the session over.
Task<void> DevicesPageModel::connectSteps(std::string deviceId) {
  std::weak_ptr<int> life = life_;
  {
    if (outside_.isSessionActive && outside_.isSessionActive()) {
      throw std::runtime_error(std::string(l10n()(msg::kEndCurrentFirst)));
    }
    // User and workspace are noted before the first wait, so a change of either during
    // closePreview() is seen as a cancellation too.
    const json user = workspace_.user();
    const json userId = user.is_object() ? user.value("id", json()) : json();
    const auto header = workspace_.api().workspaceId();
    co_await closePreview();
    if (life.expired()) {
      co_return;
    }
    Workspace &ws = workspace_;
    auto isActive = outside_.isSessionActive;
    // The life check stands first: the rest of the condition is evaluated only while the model
    // exists.
    auto cancelled = [life, &ws, isActive, header, userId] {
      if (life.expired() || (isActive && isActive()) || ws.switching() ||
          ws.api().workspaceId() != header) {
        return true;
      }
      const json now = ws.user().is_object() ? ws.user().value("id", json()) : json();
      return now != userId;
    };
    auto notice = outside_.notice;
    const bool arabic = ws.arabic();
    auto onRecovering = [life, notice, arabic] {
      if (!life.expired() && notice) {
        notice(std::string(l10nFor(arabic)(msg::kDevicesReconnecting)));
      }
    };
    ShellSessionPtr session = co_await connectUnattended(ws.api(), deviceId, cancelled,
                                                         onRecovering, outside_.services);
    // No session and no exception means the attempt ended without a result; it is not reported as
    // an error.
    if (!session) {
      co_return;
    }
    // Nobody else has taken this session yet, so it must be disposed of here.
    if (life.expired()) {
      session->dispose();
      co_return;
    }
    if (outside_.onSession) {
      outside_.onSession(session);
    }
    if (outside_.watchDeviceThumbnail) {
      outside_.watchDeviceThumbnail(deviceId, session);
    }
  }
}

Task<void> DevicesPageModel::askShare(json device) { co_await run(askShareSteps(device)); }

// Closes any preview, announces the request and waits for the host's answer. A refusal and a
// timeout become exceptions with readable texts, which run() shows as the error.
Task<void> DevicesPageModel::askShareSteps(json device) {
  std::weak_ptr<int> life = life_;
  {
    const AppLocalizations &words = l10n();
    if (outside_.isSessionActive && outside_.isSessionActive()) {
      throw std::runtime_error(std::string(words(msg::kEndCurrentFirst)));
    }
    co_await closePreview();
    if (life.expired()) {
      co_return;
    }
    if (outside_.notice) {
      outside_.notice(filled(msg::kDevicesAsked, textOr(device, "name")));
    }
    const std::string id = textOr(device, "id");
    // The two outcomes are only noted in the handlers, so that the life check below runs before
    // either is reported.
    bool declined = false;
    bool expired = false;
    ShellSessionPtr session;
    try {
      session = co_await askToShare(workspace_.api(), id, [life] { return life.expired(); },
                                    outside_.services);
    } catch (const ShareAskDeclined &) {
      declined = true;
    } catch (const ShareAskExpired &) {
      expired = true;
    }
    if (life.expired()) {
      // The host may have agreed just as the model went away; the unclaimed session is then ended
      // here.
      if (session) {
        session->dispose();
      }
      co_return;
    }
    if (declined) {
      throw std::runtime_error(std::string(words(msg::kDevicesHostDeclined)));
    }
    if (expired) {
      throw std::runtime_error(std::string(words(msg::kDevicesHostNoReply)));
    }
    if (outside_.onSession) {
      outside_.onSession(session);
    }
    if (outside_.watchDeviceThumbnail) {
      outside_.watchDeviceThumbnail(id, session);
    }
  }
}

// The question is asked outside run(), so the page is not busy while the dialog is open. Without a
// confirmRestart callback the restart goes ahead unasked.
Task<void> DevicesPageModel::restart(std::string deviceId) {
  std::weak_ptr<int> life = life_;
  if (outside_.confirmRestart &&
      !(co_await quvo::async::callKeeping(outside_.confirmRestart))) {
    co_return;
  }
  if (life.expired()) {
    co_return;
  }
  co_await run(restartSteps(deviceId));
}

Task<void> DevicesPageModel::restartSteps(std::string deviceId) {
  std::weak_ptr<int> life = life_;
  co_await closePreview();
  co_await requestUnattendedRestart(workspace_.api(), deviceId, outside_.services);
  // The request has gone out by now; if the model is gone, only the notice is left out.
  if (!life.expired() && outside_.notice) {
    outside_.notice(std::string(l10n()(msg::kRestartStarted)));
  }
}

Task<void> DevicesPageModel::toggleFavorite(json device) {
  std::weak_ptr<int> life = life_;
  const bool ok = co_await workspace_.run(
      workspace_.updateDevice(textOr(device, "id"), favoriteChange(!isFavorite(device))));
  // The failure is shown as a notice and leaves error_ untouched.
  if (!ok && !life.expired() && workspace_.error() && outside_.notice) {
    outside_.notice(errorText(*workspace_.error(), workspace_.arabic()));
  }
}

// ---- wake ----

Task<void> DevicesPageModel::wake(json device) { co_await run(wakeSteps(device)); }

Task<void> DevicesPageModel::wakeSteps(json device) {
  std::weak_ptr<int> life = life_;
  {
    const std::string id = textOr(device, "id");
    const Workspace::WakeOutcome outcome = co_await workspace_.wakeDevice(id);
    if (life.expired()) {
      co_return;
    }
    if (outside_.notice) {
      // Both texts name the relay that carries the request, not the device.
      outside_.notice(filled(outcome.confirmed ? msg::kWakeSent : msg::kWakeRequested, outcome.relay));
    }
    quvo::async::Timers &timers = *outside_.services.timers;
    // Stores a deadline, not a duration; waking the same device again overwrites it and starts its
    // watch anew.
    waking_[id] = timers.now() + kWakeWatch;
    changed();
    // One timer serves all the waking devices; checkWaking() stops it when the last one is
    // dropped.
    if (!wakeTimer_.active()) {
      wakeTimer_ = timers.every(kWakeCheckPeriod, [this, life] {
        if (!life.expired()) {
          quvo::async::spawn(checkWaking());
        }
      });
    }
  }
}

Task<void> DevicesPageModel::checkWaking() {
  // A refresh may take longer than the timer's period; this keeps two checks from overlapping.
  if (checking_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  checking_ = true;
  bool failed = false;
  try {
    co_await workspace_.refresh();
  } catch (const std::exception &e) {
    g_debug("devices not refreshed while waking: %s", e.what());
    failed = true;
  }
  if (life.expired()) {
    co_return;
  }
  // Cleared before the failure return, since otherwise one failed refresh would block all later
  // checks.
  checking_ = false;
  // With a stale list no deadline is judged; the next tick tries again.
  if (failed) {
    co_return;
  }
  const Millis now = outside_.services.timers->now();
  // Collected first and erased after the loop, as erasing inside it would invalidate its iterator.
  std::vector<std::string> dropped;
  for (const auto &[id, until] : waking_) {
    const json *found = nullptr;
    for (const json &d : workspace_.devices()) {
      if (textOr(d, "id") == id) {
        found = &d;
      }
    }
    const std::string name = found ? textOr(*found, "name") : std::string();
    // Asked before the deadline, so a device that comes online late but before this check still
    // counts as woken. The deadline is exclusive: with until at 500, a check at 500 keeps waiting
    // and one at 501 gives up.
    if (found && isTrue(*found, "online")) {
      dropped.push_back(id);
      if (outside_.notice) {
        outside_.notice(filled(msg::kIsOnline, name));
      }
    } else if (until < now) {
      dropped.push_back(id);
      error_ = filled(msg::kWakeGaveUp, name);
    }
  }
  for (const auto &id : dropped) {
    waking_.erase(id);
  }
  if (waking_.empty()) {
    wakeTimer_.cancel();
  }
  changed();
}

bool DevicesPageModel::allowWakeOn() const { return workspace_.wakeEnabled().value_or(false); }

bool DevicesPageModel::relayWakeOn() const {
  // A relay setting of its own wins, even when it is false; without one the relay follows the wake
  // setting, and with neither it is off.
  if (workspace_.wakeRelay()) {
    return *workspace_.wakeRelay();
  }
  return workspace_.wakeEnabled().value_or(false);
}

Task<void> DevicesPageModel::setWake(bool on, bool relay) {
  std::weak_ptr<int> life = life_;
  wakeSaving_ = true;
  wakeError_.reset();
  changed();
  // Stays true for the relay branch and after an exception, so the message about the address
  // appears only when setWakeEnabled() answered false.
  bool ok = true;
  std::exception_ptr failure;
  try {
    if (relay) {
      co_await workspace_.setWakeRelayEnabled(on);
    } else {
      ok = co_await workspace_.setWakeEnabled(on);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (life.expired()) {
    co_return;
  }
  if (failure) {
    wakeError_ = errorText(failure, workspace_.arabic());
  }
  wakeSaving_ = false;
  if (!ok) {
    wakeError_ = std::string(l10n()(msg::kNoMacAddress));
  }
  changed();
}

// ---- preview ----

const ShellSessionPtr &DevicesPageModel::previewSession() const {
  // The method returns a reference, so the empty case needs an object that outlives the call.
  static const ShellSessionPtr none;
  return preview_ ? preview_->session : none;
}

PreviewPanel DevicesPageModel::previewPanel() const {
  const AppLocalizations &words = l10n();
  // The order decides what is shown: an error from opening comes first, and a session that has
  // ended reads as ended even if it also carries an error.
  if (previewError_) {
    return {PreviewPanel::Kind::Error, *previewError_};
  }
  if (!preview_) {
    return {PreviewPanel::Kind::Waiting, std::string(words(msg::kPreviewWaiting))};
  }
  const ShellSession &session = *preview_->session;
  if (session.terminal()) {
    return {PreviewPanel::Kind::Ended, std::string(words(msg::kPreviewEnded))};
  }
  if (auto error = session.error()) {
    return {PreviewPanel::Kind::Error, errorText(*error, workspace_.arabic())};
  }
  if (session.renderer() && session.connected()) {
    return {PreviewPanel::Kind::Picture, {}};
  }
  return {PreviewPanel::Kind::Waiting, std::string(words(msg::kPreviewWaiting))};
}

void DevicesPageModel::openPreview(const std::string &deviceId) {
  if (previewId_ || (outside_.isSessionActive && outside_.isSessionActive()) ||
      workspace_.switching()) {
    return;
  }
  // A fresh number for each opening tells late answers apart. If one opening has token 5, closing
  // sets 0 and reopening the same device gives 6, so an answer meant for 5 is dropped.
  previewToken_ = ++nextToken_;
  previewId_ = deviceId;
  previewError_.reset();
  changed();
  quvo::async::spawn(loadPreview(deviceId, previewToken_, workspace_.api().workspaceId()));
}

Task<void> DevicesPageModel::loadPreview(std::string deviceId, std::uint64_t token,
                                         std::optional<std::string> workspaceId) {
  std::weak_ptr<int> life = life_;
  // The life check comes first because the other conditions read members through this.
  auto cancelled = [this, life, token, workspaceId] {
    return life.expired() || previewToken_ != token || workspace_.api().workspaceId() != workspaceId ||
           workspace_.switching() || (outside_.isSessionActive && outside_.isSessionActive());
  };
  if (cancelled()) {
    co_return;
  }
  std::optional<DevicePreview> granted;
  std::exception_ptr failure;
  try {
    granted = co_await requestDevicePreview(workspace_.api(), deviceId, cancelled, workspaceId,
                                            outside_.services);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failure of a preview that is no longer wanted is dropped without a message.
    if (!cancelled()) {
      previewError_ = errorText(failure, workspace_.arabic());
      changed();
    }
    co_return;
  }
  if (!granted) {
    co_return;
  }
  // The grant came too late and preview_ does not own it, so it is stopped and revoked here.
  if (cancelled()) {
    co_await stopPreview(std::move(*granted));
    co_return;
  }
  preview_ = std::move(granted);
  previewSubscription_ = preview_->session->changes().addListener([this] { changed(); });
  changed();
  if (outside_.watchDeviceThumbnail) {
    outside_.watchDeviceThumbnail(deviceId, preview_->session);
  }
}

// Clears all the preview state before its first wait, so another preview can open while the old
// one is still stopping. The zero token also cancels a load that has no grant yet.
Task<void> DevicesPageModel::closePreview(bool update) {
  if (!previewId_) {
    co_return;
  }
  std::optional<DevicePreview> granted = std::move(preview_);
  preview_.reset();
  previewSubscription_ = {};
  previewToken_ = 0;
  previewId_.reset();
  previewError_.reset();
  if (update) {
    changed();
  }
  if (granted) {
    co_await stopPreview(std::move(*granted));
  }
}

void DevicesPageModel::onBackground() { quvo::async::spawn(closePreview()); }

}  // namespace quvo::app
