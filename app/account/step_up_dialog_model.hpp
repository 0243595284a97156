#pragma once
// `StepUpDialogModel`: the "Confirm it is you" dialog without a toolkit. On opening it asks
// the server how the user proves it is them (a mailed code or the authenticator), then sends
// the typed code; it closes with true only when the server accepted it.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/l10n.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class Workspace;

class StepUpDialogModel : public quvo::ui::ChangeNotifier {
 public:
  // `close(result)` removes the dialog; it must not destroy the model before returning.
  StepUpDialogModel(Workspace &workspace, std::function<void(bool)> close);
  ~StepUpDialogModel() override;

  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const nlohmann::json &challenge() const { return challenge_; }
  [[nodiscard]] bool hasChallenge() const { return !challenge_.is_null(); }
  [[nodiscard]] const std::string &error() const { return error_; }
  [[nodiscard]] const std::string &code() const { return code_; }
  void setCode(std::string code);
  [[nodiscard]] bool emailMethod() const;
  [[nodiscard]] std::string text() const;
  [[nodiscard]] int codeMaxLength() const { return emailMethod() ? 6 : 24; }
  [[nodiscard]] bool confirmEnabled() const;
  [[nodiscard]] bool cancelEnabled() const { return !busy_; }
  [[nodiscard]] const AppLocalizations &l10n() const;

  [[nodiscard]] quvo::async::Task<void> open();
  [[nodiscard]] quvo::async::Task<void> verify();
  void cancel();

 private:
  using Request = std::function<quvo::async::Task<void>()>;
  quvo::async::Task<void> work(Request request);
  void finish(bool result);

  Workspace &workspace_;
  std::function<void(bool)> close_;
  bool busy_ = true;
  nlohmann::json challenge_;
  std::string code_;
  std::string error_;
  bool closed_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
