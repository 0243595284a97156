#pragma once
// The Settings page without any toolkit. It holds no state of its own: every rebuild reads the
// `Workspace` (the account, its role, the sign-in options, the theme, the language and the
// server address) and every change goes through the workspace or the shell.
//
// The doors to the account's own tools (two-step sign-in, your data, AI connect, access
// tokens) are rows that open their dialogs through `Outside`; a door whose dialog is not
// given is not listed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class AppLocalizations;
class Workspace;

class SettingsPageModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kMaxWidth = 760;
  static constexpr int kRowBreakpoint = 560;
  // From this width a choice stands beside its label.
  static constexpr int kChoiceBesideWidth = 460;

  enum class Door { TwoStep, YourData, AiConnect, AccessTokens };
  struct DoorRow {
    Door door;
    std::string title;
    std::string line;
  };
  struct AccountRow {
    std::string name;
    std::string email;
    std::string role;
    bool signOutEnabled = false;
  };
  enum class Legal { Privacy, Terms };

  struct Outside {
    // The shell's sign-out.
    std::function<quvo::async::Task<void>()> signOut;
    // The two-step sign-in dialog: true when two-step sign-in was changed.
    std::function<quvo::async::Task<bool>()> openAuthenticator;
    std::function<void()> openYourData;
    std::function<void()> openAiConnect;
    std::function<void()> openAccessTokens;
    // Opens an address in the system browser: true when it opened.
    std::function<quvo::async::Task<bool>(std::string url)> launchUrl;
    std::function<void(std::string)> notice;
  };

  SettingsPageModel(Workspace &workspace, Outside outside);
  ~SettingsPageModel() override;

  [[nodiscard]] Workspace &workspace() { return workspace_; }
  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] bool signedIn() const;

  // ---- the account group ----
  [[nodiscard]] std::optional<AccountRow> account() const;
  [[nodiscard]] std::vector<DoorRow> doors() const;
  [[nodiscard]] quvo::async::Task<void> signOut();
  void open(Door door);
  // The two-step dialog; when it reports a change, signs out without telling the server
  // (it has revoked the token already).
  [[nodiscard]] quvo::async::Task<void> configureAuthenticator();

  // ---- appearance and language ----
  // "system", "light" or "dark".
  [[nodiscard]] std::string appearance() const;
  [[nodiscard]] quvo::async::Task<void> chooseAppearance(std::string value);
  [[nodiscard]] bool arabic() const;
  [[nodiscard]] quvo::async::Task<void> chooseLanguage(bool arabic);
  [[nodiscard]] static bool choiceBeside(int width) { return width >= kChoiceBesideWidth; }

  // ---- server and about ----
  [[nodiscard]] std::string serverAddress() const;
  // The server address, "/" and "en/privacy" or "privacy" (and the same for the terms) by
  // the language chosen.
  [[nodiscard]] std::string pageUrl(Legal page) const;
  [[nodiscard]] quvo::async::Task<void> openPage(Legal page);

 private:
  Workspace &workspace_;
  Outside outside_;
  quvo::ui::Subscription workspaceSubscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The server dialog's state: the address as typed and the failure of the last save.
class ServerDialogModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kWidth = 470;

  explicit ServerDialogModel(Workspace &workspace);
  ~ServerDialogModel() override;

  [[nodiscard]] const std::string &text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  // Hands the text as typed to the workspace, which checks it, signs out and stores it. True
  // when it was taken (the dialog closes); false keeps the dialog open with the failure.
  [[nodiscard]] quvo::async::Task<bool> save();

 private:
  Workspace &workspace_;
  std::string text_;
  std::optional<std::string> error_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
