#pragma once
// The rename dialog of a device without any toolkit: the name and group fields, their checks,
// the save through `Workspace.run` and the last save failure. The view closes the dialog when
// `save` answers true.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class AppLocalizations;
class Workspace;

class DeviceRenameModel : public quvo::ui::ChangeNotifier {
 public:
  // Both fields take at most this many characters.
  static constexpr std::size_t kMaxLength = 100;

  DeviceRenameModel(Workspace &workspace, const nlohmann::json &device);

  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] const std::string &name() const { return name_; }
  [[nodiscard]] const std::string &group() const { return group_; }
  void setName(std::string text) { name_ = std::move(text); }
  void setGroup(std::string text) { group_ = std::move(text); }

  [[nodiscard]] const std::optional<std::string> &nameError() const { return nameError_; }
  [[nodiscard]] const std::optional<std::string> &groupError() const { return groupError_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] std::string saveLabel() const;

  // Checks both fields and saves; true once the change is stored (the dialog then closes).
  [[nodiscard]] quvo::async::Task<bool> save();

 private:
  Workspace &workspace_;
  std::string id_;
  std::string name_;
  std::string group_;
  std::optional<std::string> nameError_;
  std::optional<std::string> groupError_;
  std::optional<std::string> error_;
  bool saving_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
