#pragma once
// The "Join a workspace" dialog: one invitation code, checked only when the user accepts, then
// sent to the server. A failure stays in the dialog with the code kept for another try.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class Workspace;

class JoinWorkspaceModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr std::size_t kMaxLength = 100;

  explicit JoinWorkspaceModel(Workspace &workspace) : workspace_(workspace) {}

  // The field's text; kept trimmed of surrounding white space.
  void setCode(const std::string &text);
  [[nodiscard]] const std::string &code() const { return code_; }
  [[nodiscard]] bool saving() const { return saving_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] std::string acceptLabel() const;

  // Accepts the invitation: the joined workspace's record, or none when the code was blank,
  // the server refused it (the error shows in the dialog) or a save already runs.
  [[nodiscard]] quvo::async::Task<std::optional<nlohmann::json>> accept();

 private:
  Workspace &workspace_;
  std::string code_;
  bool saving_ = false;
  std::optional<std::string> error_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
