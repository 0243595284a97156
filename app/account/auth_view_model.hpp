#pragma once
// `AuthViewModel`: everything the sign-in dialog (`AuthDialog`) shows and does, without a
// toolkit. It walks the steps of signing in or creating an account (password, e-mailed code,
// authenticator code, password reset, identity provider with a pairing code), validates the
// visible fields on submit, runs one action at a time through the workspace's sign-in
// operations, keeps the one-second resend countdown and the two-second provider poll on the
// injected timers, and asks its view to close once an account is signed in.
//
// The model is the dialog's life: when it is destroyed both timers stop and results that
// arrive afterwards change the workspace but nothing here (a provider answer that comes back
// too late is cancelled with the server).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/l10n.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class Workspace;

enum class AuthStep { Login, Signup, Verify, Authenticator, Forgot, Reset, Browser };

// The answer to a request to close the dialog from outside its own buttons.
enum class OutsideClose { Refuse, AskCancelPairing, Close };

class AuthViewModel : public quvo::ui::ChangeNotifier {
 public:
  struct Outside {
    // Hands an address to the desktop's browser; true when it took it.
    std::function<quvo::async::Task<bool>(std::string url)> launchUrl;
    // Shows the two-step set-up over the dialog and completes when it closes.
    std::function<quvo::async::Task<void>()> showAuthenticator;
    // Removes the dialog from the screen; must not destroy the model before returning.
    std::function<void()> close;
    // Takes the keyboard focus away from the fields (before a provider sign-in).
    std::function<void()> dropFocus;
  };

  struct ProviderButton {
    std::string provider;  // the server's entry, sent back as it is
    std::string label;
    bool apple = false;
  };

  AuthViewModel(Workspace &workspace, bool registering, quvo::async::Timers &timers, Outside outside);
  ~AuthViewModel() override;
  AuthViewModel(const AuthViewModel &) = delete;
  AuthViewModel &operator=(const AuthViewModel &) = delete;

  // The dialog is on screen: a pending forced enrolment opens the two-step set-up now.
  void opened();

  // ---- state ----
  [[nodiscard]] Workspace &workspace() { return workspace_; }
  [[nodiscard]] AuthStep step() const { return step_; }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] bool polling() const { return polling_; }
  [[nodiscard]] bool showPassword() const { return showPassword_; }
  [[nodiscard]] bool showInvitation() const { return showInvitation_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] const std::optional<std::string> &message() const { return message_; }
  [[nodiscard]] const nlohmann::json &providerRequest() const { return providerRequest_; }
  [[nodiscard]] bool browserOpened() const { return browserOpened_; }
  [[nodiscard]] bool pairingEnded() const { return pairingEnded_; }
  [[nodiscard]] int resendAfter() const { return resendAfter_; }
  [[nodiscard]] bool shown() const { return !closed_; }
  [[nodiscard]] bool arabic() const;
  [[nodiscard]] const AppLocalizations &l10n() const;

  // ---- inputs ----
  [[nodiscard]] const std::string &email() const { return email_; }
  [[nodiscard]] const std::string &password() const { return password_; }
  [[nodiscard]] const std::string &name() const { return name_; }
  [[nodiscard]] const std::string &invitation() const { return invitation_; }
  [[nodiscard]] const std::string &code() const { return code_; }
  void setEmail(std::string value) { email_ = std::move(value); }
  void setPassword(std::string value) { password_ = std::move(value); }
  void setName(std::string value) { name_ = std::move(value); }
  void setInvitation(std::string value) { invitation_ = std::move(value); }
  // On the e-mailed-code steps the value is normalised and kept to its digits.
  void setCode(std::string value);

  // Messages under the fields after a submit, or nothing.
  [[nodiscard]] const std::optional<std::string> &nameError() const { return nameError_; }
  [[nodiscard]] const std::optional<std::string> &emailError() const { return emailError_; }
  [[nodiscard]] const std::optional<std::string> &passwordError() const { return passwordError_; }
  [[nodiscard]] const std::optional<std::string> &codeError() const { return codeError_; }

  // ---- texts ----
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::optional<std::string> subtitle() const;
  // Nothing on the provider step, which has no submit button.
  [[nodiscard]] std::optional<std::string> submitLabel() const;
  [[nodiscard]] std::string resendLabel() const;
  [[nodiscard]] bool resendEnabled() const { return !busy_ && resendAfter_ == 0; }
  [[nodiscard]] bool signInCode() const;
  // The address the code went to: the challenge's, else the typed one.
  [[nodiscard]] std::string codeAddress() const;
  [[nodiscard]] std::vector<ProviderButton> visibleProviders() const;
  [[nodiscard]] std::string pairingCode() const;
  [[nodiscard]] bool cancelEnabled() const { return !busy_ && !polling_; }

  // ---- commands (each a user action; the view spawns the tasks) ----
  [[nodiscard]] quvo::async::Task<void> submit();
  void change(AuthStep step);
  void toggleShowPassword();
  void revealInvitation();
  void forgotPasswordLink();
  void backToSignIn();
  [[nodiscard]] quvo::async::Task<void> resend();
  [[nodiscard]] quvo::async::Task<void> social(std::string provider);
  [[nodiscard]] quvo::async::Task<void> openPairingBrowser();
  [[nodiscard]] quvo::async::Task<void> restartPairing();
  [[nodiscard]] quvo::async::Task<void> close();
  [[nodiscard]] quvo::async::Task<void> policy(bool terms);
  [[nodiscard]] OutsideClose outsideCloseRequested() const;
  // Closes from outside the dialog's buttons, when that is allowed (`OutsideClose::Close`); a
  // pending challenge stays, so the dialog comes back for it.
  void dismiss();

  // Validation of the visible fields, as `submit` runs it; true when all pass.
  bool validate();

 private:
  using Action = std::function<quvo::async::Task<void>()>;
  quvo::async::Task<void> perform(Action action);
  quvo::async::Task<void> afterAuthentication();
  quvo::async::Task<void> requiredEnrollment();
  void startCountdown();
  void onResendTick();
  void onPollTick();
  quvo::async::Task<void> poll(std::weak_ptr<int> life);
  void closeDialog();

  Workspace &workspace_;
  quvo::async::Timers &timers_;
  Outside outside_;
  AuthStep step_ = AuthStep::Login;
  std::string email_, password_, name_, invitation_, code_;
  std::optional<std::string> nameError_, emailError_, passwordError_, codeError_;
  bool busy_ = false;
  bool showPassword_ = false;
  bool showInvitation_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> message_;
  nlohmann::json providerRequest_;
  bool polling_ = false;
  bool browserOpened_ = false;
  bool pairingEnded_ = false;
  quvo::async::Millis pairingDeadline_{0};
  quvo::async::Timer resendTimer_;
  quvo::async::Timer pollTimer_;
  int resendAfter_ = 0;
  bool closed_ = false;
  quvo::ui::Subscription workspaceSubscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The seconds of the resend countdown as the button reads, in English or Arabic (with the
// Arabic plural forms for one, two, few and other).
[[nodiscard]] std::string sendAgainIn(int seconds, bool arabic);

}  // namespace quvo::app
