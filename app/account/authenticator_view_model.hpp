#pragma once
// `AuthenticatorViewModel`: the two-step sign-in dialog without a toolkit. It reads whether
// two-step sign-in is on, sets it up (a new secret shown as a QR code of its otpauth address
// and as a key to type), turns it on with a code from the app and shows the recovery codes
// once, or turns it off with a code. A forced enrolment signs the account in once the user
// confirms the recovery codes were saved.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/l10n.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class Workspace;

// The set-up address an authenticator app scans: issuer "Quvo Remote", SHA1, 6 digits, 30 s.
[[nodiscard]] std::string otpauthAddress(const std::string &account, const std::string &setupKey);

class AuthenticatorViewModel : public quvo::ui::ChangeNotifier {
 public:
  // What the dialog shows, first match.
  enum class Content { Loading, LoadError, RecoveryCodes, On, Off, Setup };

  // `close(result)` removes the dialog (result: a change was made); it must not destroy the
  // model before returning.
  AuthenticatorViewModel(Workspace &workspace, std::function<void(bool)> close);
  ~AuthenticatorViewModel() override;

  [[nodiscard]] Content content() const;
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] const std::vector<std::string> &recoveryCodes() const { return recoveryCodes_; }
  [[nodiscard]] std::string setupKey() const;
  [[nodiscard]] std::string setupAddress() const;
  [[nodiscard]] const std::string &code() const { return code_; }
  void setCode(std::string code);
  [[nodiscard]] bool arabic() const;
  [[nodiscard]] const AppLocalizations &l10n() const;

  // ---- texts and flags ----
  [[nodiscard]] std::string offText() const;
  [[nodiscard]] std::string recoveryNotice() const;
  [[nodiscard]] std::string codeLabel() const;
  [[nodiscard]] int codeMaxLength() const { return enabled_ ? 24 : 6; }
  [[nodiscard]] bool codePasses() const;
  // The button beside "Close", or nothing.
  enum class Primary { None, Saved, TurnOff, SetUp, TurnOn };
  [[nodiscard]] Primary primary() const;
  [[nodiscard]] bool primaryEnabled() const;
  [[nodiscard]] bool closeShown() const { return !recoveryShown_; }
  // Closing other than by the buttons is refused while busy or while the codes show.
  [[nodiscard]] bool mayCloseFromOutside() const { return !busy_ && !recoveryShown_; }

  // ---- commands ----
  [[nodiscard]] quvo::async::Task<void> load();
  [[nodiscard]] quvo::async::Task<void> start();
  [[nodiscard]] quvo::async::Task<void> enable();
  [[nodiscard]] quvo::async::Task<void> savedCodes();
  [[nodiscard]] quvo::async::Task<void> disable();
  [[nodiscard]] quvo::async::Task<void> pressPrimary();
  void closeWithoutResult();

 private:
  using Request = std::function<quvo::async::Task<void>()>;
  quvo::async::Task<void> work(Request request);
  void finish(bool result);

  Workspace &workspace_;
  std::function<void(bool)> close_;
  bool busy_ = true;
  bool enabled_ = false;
  bool loaded_ = false;
  nlohmann::json setup_;
  nlohmann::json signInReply_;
  bool recoveryShown_ = false;
  std::vector<std::string> recoveryCodes_;
  std::optional<std::string> error_;
  std::string code_;
  bool closed_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
