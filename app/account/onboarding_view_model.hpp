#pragma once
// `OnboardingViewModel`: the first-run form of a new account without a toolkit: the user's
// name, the team's name for the workspace's owner and this computer's name when it is
// registered as a device. The fields are filled once from the workspace and keep what was
// typed for the life of the screen, language switches included.

#include <memory>
#include <optional>
#include <string>

#include "app/core/l10n.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class Workspace;

class OnboardingViewModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kMaxLength = 100;

  explicit OnboardingViewModel(Workspace &workspace);
  ~OnboardingViewModel() override;

  [[nodiscard]] Workspace &workspace() { return workspace_; }
  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool teamShown() const;
  [[nodiscard]] bool deviceShown() const;
  [[nodiscard]] const std::string &name() const { return name_; }
  [[nodiscard]] const std::string &team() const { return team_; }
  [[nodiscard]] const std::string &device() const { return device_; }
  void setName(std::string value) { name_ = std::move(value); }
  void setTeam(std::string value) { team_ = std::move(value); }
  void setDevice(std::string value) { device_ = std::move(value); }
  [[nodiscard]] const std::optional<std::string> &nameError() const { return nameError_; }
  [[nodiscard]] const std::optional<std::string> &teamError() const { return teamError_; }
  [[nodiscard]] const std::optional<std::string> &deviceError() const { return deviceError_; }
  [[nodiscard]] std::string startLabel() const;

  [[nodiscard]] quvo::async::Task<void> finish();
  [[nodiscard]] quvo::async::Task<void> switchLanguage();
  [[nodiscard]] quvo::async::Task<void> signOut();

 private:
  Workspace &workspace_;
  std::string name_;
  std::string team_;
  std::string device_;
  std::optional<std::string> nameError_, teamError_, deviceError_;
  bool busy_ = false;
  std::optional<std::string> error_;
  quvo::ui::Subscription workspaceSubscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
