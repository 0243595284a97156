/*
 * Copies the workspace's starting values into the form once, then checks them and sends them
 * through completeOnboarding(). busy_ is the shared gate: while it is set, finish(),
 * switchLanguage() and signOut() return at once. Workspace changes are passed on to this model's
 * own listeners, because the language and the visible fields are read live from the workspace.
 */
#include "app/account/onboarding_view_model.hpp"

#include <nlohmann/json.hpp>

#include "app/account/account_messages.hpp"
#include "app/core/workspace.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;
namespace {

using nlohmann::json;
using quvo::async::Task;

}  // namespace

OnboardingViewModel::OnboardingViewModel(Workspace &workspace) : workspace_(workspace) {
  const json &user = workspace_.user();
  if (user.is_object() && user.contains("name") && user["name"].is_string()) {
    name_ = user["name"].get<std::string>();
  }
  team_ = workspace_.teamName();
  device_ = workspace_.defaultDeviceName();
  workspaceSubscription_ = workspace_.addListener([this] { notifyListeners(); });
}

OnboardingViewModel::~OnboardingViewModel() { life_.reset(); }

const AppLocalizations &OnboardingViewModel::l10n() const { return l10nFor(workspace_.arabic()); }

// A missing role reads as null, which is unequal to "owner", so the field stays hidden.
bool OnboardingViewModel::teamShown() const {
  const json &user = workspace_.user();
  return user.is_object() && user.value("role", json()) == json("owner");
}

bool OnboardingViewModel::deviceShown() const { return workspace_.deviceId().has_value(); }

std::string OnboardingViewModel::startLabel() const {
  return std::string(l10n()(busy_ ? msg::kOnboardOneMoment : msg::kOnboardStart));
}

Task<void> OnboardingViewModel::finish() {
  if (busy_) {
    co_return;
  }
  // The text is fixed in the language of this press; a later switch does not translate it.
  const std::string empty(l10n()(msg::kOnboardEmpty));
  nameError_.reset();
  teamError_.reset();
  deviceError_.reset();
  if (trimmed(name_).empty()) {
    nameError_ = empty;
  }
  // A hidden field is not checked, since the user could not fill it in.
  if (teamShown() && trimmed(team_).empty()) {
    teamError_ = empty;
  }
  if (deviceShown() && trimmed(device_).empty()) {
    deviceError_ = empty;
  }
  if (nameError_ || teamError_ || deviceError_) {
    notifyListeners();
    co_return;
  }
  std::weak_ptr<int> life = life_;
  busy_ = true;
  error_.reset();
  notifyListeners();
  Workspace &w = workspace_;
  std::exception_ptr failure;
  try {
    co_await w.completeOnboarding(trimmed(device_), trimmed(name_), trimmed(team_));
  } catch (...) {
    failure = std::current_exception();
  }
  // The screen can go while the request runs, so this check comes before any member is touched,
  // after success and failure alike.
  if (life.expired()) {
    co_return;
  }
  if (failure) {
    error_ = errorText(failure, w.arabic());
  }
  busy_ = false;
  notifyListeners();
}

Task<void> OnboardingViewModel::switchLanguage() {
  if (busy_) {
    co_return;
  }
  co_await workspace_.settings(Workspace::SettingsChange{.arabic = !workspace_.arabic()});
}

Task<void> OnboardingViewModel::signOut() {
  if (busy_) {
    co_return;
  }
  co_await workspace_.signOut();
}

}  // namespace quvo::app
