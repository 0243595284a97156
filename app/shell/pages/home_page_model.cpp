/*
 * Derives the Home page's rows and labels from the workspace on each call, and passes the user's
 * clicks on to the shell's callbacks. No row or label is cached, so a view has to ask again after
 * the workspace changes; the model's own changing state is whether the "Other ways to connect"
 * section is open. The calls that start, join, invite or reopen something are dropped, not queued,
 * while the workspace is busy. A callback that was left empty is skipped.
 */
#include "app/shell/pages/home_page_model.hpp"

#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/workspace.hpp"
#include "app/shell/pages/device_thumbnail_tile_model.hpp"
#include "app/shell/shell_messages.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;
namespace {

using wire::textOf;

using nlohmann::json;

// A missing or non-boolean "online" counts as offline. The `contains` test has to come first,
// because reading an absent key of a const JSON object is not allowed.
bool isOnline(const json &device) {
  return device.is_object() && device.contains("online") && device["online"].is_boolean() &&
         device["online"].get<bool>();
}

}  // namespace

// The workspace and the forms are kept by reference, so both must outlive the model.
HomePageModel::HomePageModel(Workspace &workspace, HomeForms &forms, Actions actions,
                             ThumbnailLookup thumbnails)
    : workspace_(workspace),
      forms_(forms),
      actions_(std::move(actions)),
      thumbnails_(std::move(thumbnails)),
      // Open when the user had typed a session code before leaving Home.
      otherWaysOpen_(!forms.code.empty()) {}

const AppLocalizations &HomePageModel::l10n() const { return l10nFor(workspace_.arabic()); }

bool HomePageModel::arabic() const { return workspace_.arabic(); }

bool HomePageModel::busy() const { return workspace_.busy(); }

bool HomePageModel::signedIn() const { return workspace_.user().is_object(); }

// A missing or blank name comes back as an empty string, which callers treat as having no name.
std::string HomePageModel::accountName() const {
  return trimmed(textOf(workspace_.user(), "name").value_or(""));
}

std::vector<HomePageModel::RecentRow> HomePageModel::recentRows() const {
  const bool arabic = workspace_.arabic();
  const AppLocalizations &words = l10n();
  std::vector<RecentRow> rows;
  for (const json &record : workspace_.recentConnections()) {
    RecentRow row;
    // The row carries its own copy of the record, so it can be handed to `openRecentConnection`
    // even after the workspace's list has changed.
    row.record = record;
    if (record.contains("id")) {
      // An id that is not a string is kept as its JSON text, so the number 42 becomes "42".
      row.id = record["id"].is_string() ? record["id"].get<std::string>() : record["id"].dump();
    }
    std::optional<std::string> name = textOf(record, "name");
    row.title = name && !name->empty() ? *name : std::string(words(msg::kRemoteDevice));
    row.when = dateLabel(record.contains("connectedAt") ? record["connectedAt"] : json(), arabic);

    // Points into the workspace's device list and is read after the search loop, which relies on
    // `devices()` giving out a lasting list and not a temporary copy. It stays null when the
    // record has no device id or the device is no longer listed.
    const json *device = nullptr;
    if (std::optional<std::string> deviceId = textOf(record, "deviceId")) {
      for (const json &candidate : workspace_.devices()) {
        if (textOf(candidate, "id") == deviceId) {
          device = &candidate;
          break;
        }
      }
      // Pictures are looked up only for devices still in the list, so a removed device shows
      // neither picture nor preview line.
      if (device) {
        std::optional<Thumbnail> thumbnail =
            thumbnails_ ? thumbnails_(*deviceId) : std::optional<Thumbnail>();
        if (thumbnail) {
          row.picture = thumbnail->bytes;
          row.preview = words.format(
              msg::kLastPreview, {dateLabel(static_cast<double>(thumbnail->capturedAt), arabic)});
        }
      }
    }
    row.deviceKnown = device != nullptr;
    if (device) {
      row.icon = DeviceThumbnailTileModel::platformIcon(textOf(*device, "platform").value_or(""));
      const bool online = isOnline(*device);
      row.status = std::string(words(online ? msg::kOnline : msg::kOffline));
      row.statusTone = online ? QuvoTone::Success : QuvoTone::Neutral;
    } else {
      row.icon = "document-open-recent-symbolic";
    }
    const std::string mode = textOf(record, "mode").value_or("");
    // The label follows how the connection was made: a "code" record needs a fresh code and a
    // "support" record a fresh session, while "anytime" and "ask" can reconnect.
    row.action = std::string(words(mode == "code"      ? msg::kEnterNewCode
                                   : mode == "support" ? msg::kStartNewSupportSession
                                                       : msg::kReconnect));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Of three devices, one with "online" true, one with false and one without the field, the line
// gets 1 and 3.
std::string HomePageModel::onlineLine(const std::vector<json> &devices, bool arabic) {
  std::size_t online = 0;
  for (const json &device : devices) {
    online += isOnline(device) ? 1 : 0;
  }
  return l10nFor(arabic).format(msg::kDevicesOnline,
                                {std::to_string(online), std::to_string(devices.size())});
}

std::optional<std::string> HomePageModel::devicesSummary() const {
  if (!signedIn() || workspace_.devices().empty()) {
    return std::nullopt;
  }
  return onlineLine(workspace_.devices(), workspace_.arabic());
}

std::string HomePageModel::giveHelpLabel() const {
  return std::string(l10n()(signedIn() ? msg::kStartSupportSession : msg::kSignInToStart));
}

std::string HomePageModel::inviteLabel() const {
  return std::string(l10n()(signedIn() ? msg::kCreateInvitation : msg::kSignInToShare));
}

// Uses the trimmed name, so an account whose name is only spaces gives no hint.
std::optional<std::string> HomePageModel::guestHint() const {
  std::string name = accountName();
  if (!signedIn() || name.empty()) {
    return std::nullopt;
  }
  return name;
}

std::string HomePageModel::guestHelper() const {
  if (!signedIn()) {
    return std::string(l10n()(msg::kGuestHelper));
  }
  return l10n().format(msg::kVerifiedHelper, {textOf(workspace_.user(), "name").value_or("")});
}

void HomePageModel::setOtherWaysOpen(bool open) {
  // Listeners hear of real changes only, so a view that writes the same state back from its own
  // update does not set off another round.
  if (otherWaysOpen_ != open) {
    otherWaysOpen_ = open;
    notifyListeners();
  }
}

void HomePageModel::continueHelp() {
  if (!busy() && actions_.getHelp) {
    actions_.getHelp();
  }
}

void HomePageModel::giveHelp() {
  if (!busy() && actions_.startSupport) {
    actions_.startSupport();
  }
}

void HomePageModel::requestConnection() {
  if (!busy() && actions_.joinSession) {
    actions_.joinSession();
  }
}

void HomePageModel::invite() {
  if (busy()) {
    return;
  }
  if (!signedIn()) {
    if (actions_.authDialog) {
      // The argument is `registering`: false asks for sign-in, not for a new account.
      actions_.authDialog(false);
    }
  } else if (actions_.startHost) {
    actions_.startHost();
  }
}

void HomePageModel::openDevices() {
  if (actions_.openDevices) {
    actions_.openDevices();
  }
}

void HomePageModel::openRecentConnection(const json &record) {
  if (busy()) {
    return;
  }
  const std::string mode = textOf(record, "mode").value_or("");
  if (mode == "code") {
    // The old code and passcode are emptied because the user has to enter new ones; the typed name
    // stays. The fields are changed directly, so the forms' listeners must be told here.
    forms_.code.clear();
    forms_.passcode.clear();
    forms_.notifyListeners();
    // Set directly and announced even if the section was already open, where `setOtherWaysOpen`
    // would stay silent. The notification comes before the scroll signal, so listeners learn that
    // the section is open before they are asked to bring it into view.
    otherWaysOpen_ = true;
    notifyListeners();
    scrollToOtherWays_.emit();
    if (actions_.notice) {
      actions_.notice(std::string(l10n()(msg::kAskForNewCode)));
    }
  } else if (mode == "support") {
    if (actions_.startSupport) {
      actions_.startSupport();
    }
  } else if (mode == "anytime" || mode == "ask") {
    if (actions_.reconnect) {
      actions_.reconnect(record);
    }
  }
}

}  // namespace quvo::app
