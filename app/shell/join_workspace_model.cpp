/*
 * Sends a typed invitation code to the workspace and turns the outcome into either a record for
 * the caller or an error text for the dialog. The saving_ flag lets one attempt run at a time, and
 * listeners are told when it starts and when it ends.
 */
#include "app/shell/join_workspace_model.hpp"

#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/shell/pages/home_forms.hpp"
#include "app/shell/shell_messages.hpp"
#include "app/shell/workspace_view_model.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;

void JoinWorkspaceModel::setCode(const std::string &text) { code_ = trimmed(text); }

std::string JoinWorkspaceModel::acceptLabel() const {
  return std::string(l10nFor(workspace_.arabic())(saving_ ? msg::kSaving : msg::kAcceptInvite));
}

quvo::async::Task<std::optional<nlohmann::json>> JoinWorkspaceModel::accept() {
  if (saving_) {
    co_return std::nullopt;
  }
  const bool arabic = workspace_.arabic();
  if (code_.empty()) {
    // Nothing was typed: ask for a code rather than call a missing one expired.
    error_ = std::string(l10nFor(arabic)(msg::kEnterInviteCode));
    notifyListeners();
    co_return std::nullopt;
  }
  saving_ = true;
  error_.reset();
  notifyListeners();
  // This weak hold tells, after the wait, whether the model still exists; no member may be touched
  // once it has expired.
  std::weak_ptr<int> life = life_;
  std::optional<std::string> failure;
  std::optional<nlohmann::json> record;
  try {
    record = co_await workspace_.acceptWorkspaceInvite(code_);
  } catch (const std::exception &error) {
    // Kept in a local until the life check has passed.
    failure = WorkspaceViewModel::workspaceError(error, arabic);
  }
  if (life.expired()) {
    co_return std::nullopt;
  }
  saving_ = false;
  if (failure) {
    error_ = failure;
    notifyListeners();
    co_return std::nullopt;
  }
  notifyListeners();
  co_return record;
}

}  // namespace quvo::app
