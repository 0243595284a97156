/*
 * Turns the workspace's state into the settings page's rows and choices, and turns the user's
 * choices back into workspace changes. Reads go straight to the workspace, so nothing is cached
 * and every workspace notification is passed on to the page's listeners. Work that waits on a
 * dialog, a launcher or the server checks a life token afterwards, since the model may be gone by
 * then. The server dialog has a small model of its own that keeps the address and the last error.
 */
#include "app/shell/pages/settings_page_model.hpp"

#include "app/core/api.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/workspace.hpp"
#include "app/shell/pages/settings_page_messages.hpp"

namespace quvo::app {
namespace {

using wire::textOf;

// Fills one field only: "system" sets followSystem, while any other value sets dark, so "dark"
// gives true and "light", or an unknown word, gives false.
Workspace::SettingsChange appearanceChange(const std::string &value) {
  Workspace::SettingsChange change;
  if (value == "system") {
    change.followSystem = true;
  } else {
    change.dark = value == "dark";
  }
  return change;
}

Workspace::SettingsChange languageChange(bool arabic) {
  Workspace::SettingsChange change;
  change.arabic = arabic;
  return change;
}

Workspace::SettingsChange serverChange(const std::string &address) {
  Workspace::SettingsChange change;
  change.server = address;
  return change;
}

}  // namespace

SettingsPageModel::SettingsPageModel(Workspace &workspace, Outside outside)
    : workspace_(workspace), outside_(std::move(outside)) {
  workspaceSubscription_ = workspace_.addListener([this] { notifyListeners(); });
}

SettingsPageModel::~SettingsPageModel() = default;

const AppLocalizations &SettingsPageModel::l10n() const { return l10nFor(workspace_.arabic()); }

bool SettingsPageModel::signedIn() const { return workspace_.user().is_object(); }

std::optional<SettingsPageModel::AccountRow> SettingsPageModel::account() const {
  if (!signedIn()) {
    return std::nullopt;
  }
  const auto &user = workspace_.user();
  AccountRow row;
  row.name = textOf(user, "name").value_or("");
  row.email = textOf(user, "email").value_or("");
  row.role = roleLabel(textOf(user, "role").value_or(""), workspace_.arabic());
  // Follows the same busy test as signOut(), so the button and the action agree.
  row.signOutEnabled = !workspace_.busy();
  return row;
}

std::vector<SettingsPageModel::DoorRow> SettingsPageModel::doors() const {
  std::vector<DoorRow> rows;
  if (!signedIn()) {
    return rows;
  }
  const AppLocalizations &words = l10n();
  const bool viewer = textOf(workspace_.user(), "role") == "viewer";
  auto add = [&](Door door, const Message &title, const Message &line) {
    rows.push_back(DoorRow{door, std::string(words(title)), std::string(words(line))});
  };
  // Needs both the server's authenticator option and an opener; the rows below depend on the
  // opener, and two of them also on the role.
  if (wire::isTrue(workspace_.authOptions(), "authenticator") && outside_.openAuthenticator) {
    add(Door::TwoStep, msg::kTwoStepRow, msg::kTwoStepLine);
  }
  if (outside_.openYourData) {
    add(Door::YourData, msg::kYourDataRow, msg::kYourDataLine);
  }
  if (!viewer && outside_.openAiConnect) {
    add(Door::AiConnect, msg::kAiConnectRow, msg::kAiConnectLine);
  }
  if (!viewer && outside_.openAccessTokens) {
    add(Door::AccessTokens, msg::kAccessTokensRow, msg::kAccessTokensLine);
  }
  return rows;
}

quvo::async::Task<void> SettingsPageModel::signOut() {
  // Tested again here because the workspace may have become busy since the button was drawn.
  if (outside_.signOut && !workspace_.busy()) {
    co_await outside_.signOut();
  }
}

void SettingsPageModel::open(Door door) {
  switch (door) {
    case Door::TwoStep:
      async::spawn(configureAuthenticator());
      break;
    case Door::YourData:
      if (outside_.openYourData) {
        outside_.openYourData();
      }
      break;
    case Door::AiConnect:
      if (outside_.openAiConnect) {
        outside_.openAiConnect();
      }
      break;
    case Door::AccessTokens:
      if (outside_.openAccessTokens) {
        outside_.openAccessTokens();
      }
      break;
  }
}

quvo::async::Task<void> SettingsPageModel::configureAuthenticator() {
  if (!outside_.openAuthenticator) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  const bool changed = co_await outside_.openAuthenticator();
  // The token is read before the members: a model destroyed while the dialog was open must not
  // reach for `workspace_`.
  if (changed && !life.expired()) {
    co_await workspace_.signOut(true);
  }
}

std::string SettingsPageModel::appearance() const {
  // Following the system wins over the dark flag, so choosing "dark" while the system is followed
  // counts as a change even if the flag is already set.
  if (workspace_.followSystem()) {
    return "system";
  }
  return workspace_.dark() ? "dark" : "light";
}

quvo::async::Task<void> SettingsPageModel::chooseAppearance(std::string value) {
  if (value != appearance()) {
    co_await workspace_.settings(appearanceChange(value));
  }
}

bool SettingsPageModel::arabic() const { return workspace_.arabic(); }

quvo::async::Task<void> SettingsPageModel::chooseLanguage(bool arabic) {
  if (arabic != workspace_.arabic()) {
    co_await workspace_.settings(languageChange(arabic));
  }
}

std::string SettingsPageModel::serverAddress() const { return workspace_.api().base(); }

std::string SettingsPageModel::pageUrl(Legal page) const {
  // Arabic pages sit at the root and English ones under en/: privacy in Arabic ends in /privacy,
  // terms in English in /en/terms.
  std::string path = page == Legal::Privacy ? "privacy" : "terms";
  if (!workspace_.arabic()) {
    path = "en/" + path;
  }
  return serverAddress() + "/" + path;
}

quvo::async::Task<void> SettingsPageModel::openPage(Legal page) {
  const std::string url = pageUrl(page);
  std::weak_ptr<int> life = life_;
  bool opened = false;
  if (outside_.launchUrl) {
    try {
      opened = co_await outside_.launchUrl(url);
    } catch (const std::exception &) {
      // An exception counts as a page that did not open, so the user gets the same notice either
      // way.
      opened = false;
    }
  }
  if (!opened && !life.expired() && outside_.notice) {
    outside_.notice(std::string(l10n().text(msg::kPageNotOpened)));
  }
}

ServerDialogModel::ServerDialogModel(Workspace &workspace)
    : workspace_(workspace), text_(workspace.api().base()) {}

ServerDialogModel::~ServerDialogModel() = default;

quvo::async::Task<bool> ServerDialogModel::save() {
  std::weak_ptr<int> life = life_;
  // A local reference, because the model may be destroyed during the wait and the error text below
  // still needs the workspace's language.
  Workspace &workspace = workspace_;
  std::optional<std::string> failure;
  try {
    co_await workspace.settings(serverChange(text_));
  } catch (const std::exception &error) {
    failure = errorText(error, workspace.arabic());
  }
  // With the model gone, the result is still returned but no member is touched.
  if (life.expired()) {
    co_return !failure;
  }
  // On success `failure` is empty, which also clears the error of an earlier attempt.
  error_ = failure;
  notifyListeners();
  co_return !failure;
}

}  // namespace quvo::app
