/*
 * Drives sign-in as a state machine: a command checks its guards, wraps its work in an action and
 * hands it to `perform`, which holds `busy_`, catches failures and notifies listeners around it.
 * Workspace calls leave their outcome in the pending challenge and the user, and
 * `afterAuthentication` reads those two to pick the next step or close. A provider sign-in reaches
 * the same point through the poll timer instead of a submit. Coroutines hold a weak copy of
 * `life_` and test it after an await before touching members, then `shown()` to see whether the
 * dialog is still open.
 */
#include "app/account/auth_view_model.hpp"

#include <glib.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "app/account/account_messages.hpp"
#include "app/account/entry_format.hpp"
#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/workspace.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/trim.hpp"
#include "platform/async/call_keeping.hpp"

namespace quvo::app {

using quvo::text::trimmed;
namespace {

using quvo::async::Millis;
using quvo::async::Task;
using nlohmann::json;

constexpr Millis kTick{1000};
// Ticks that fall while an answer is still awaited are skipped, so a slow server stretches this
// period.
constexpr Millis kPollPeriod{2000};
constexpr int kDefaultResendAfter = 60;
constexpr int kDefaultPairingSeconds = 180;
// Counted in UTF-16 units and applied when a password is chosen (Signup, Reset), not on Login.
constexpr std::size_t kMinPassword = 12;

// A missing key, a non-object or a value of another type reads as empty. `contains` has to come
// first: `[]` on a const json object requires the key to exist.
std::string textOf(const json &object, const char *key) {
  if (object.is_object() && object.contains(key) && object[key].is_string()) {
    return object[key].get<std::string>();
  }
  return {};
}

// True only for a JSON boolean true; a number 1 or the text "true" counts as false.
bool flag(const json &object, const char *key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// Replaces the first {0} only; a pattern without one comes back unchanged.
std::string formatted(std::string_view pattern, int value) {
  std::string out(pattern);
  const auto at = out.find("{0}");
  if (at != std::string::npos) {
    out.replace(at, 3, std::to_string(value));
  }
  return out;
}

}  // namespace

std::string sendAgainIn(int seconds, bool arabic) {
  if (!arabic) {
    return formatted(msg::kAuthSendAgainIn.en, seconds);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ar"), status));
  // Stays "other" when ICU cannot supply the rules, so a usable label still comes out.
  std::string keyword = "other";
  if (U_SUCCESS(status) && rules) {
    // `toUTF8String` appends, so the default has to be emptied first, or 2 would read "othertwo"
    // and match no branch.
    rules->select(static_cast<int32_t>(seconds)).toUTF8String(keyword = std::string());
  }
  if (keyword == "one") {
    return std::string(msg::kAuthSendAgainInArOne);
  }
  if (keyword == "two") {
    return std::string(msg::kAuthSendAgainInArTwo);
  }
  // The few form covers 3 to 10. A full 60 is "many" in Arabic, which has no branch here and takes
  // the other text along with zero.
  if (keyword == "few") {
    return formatted(msg::kAuthSendAgainInArFew, seconds);
  }
  return formatted(msg::kAuthSendAgainInArOther, seconds);
}

AuthViewModel::AuthViewModel(Workspace &workspace, bool registering, quvo::async::Timers &timers,
                             Outside outside)
    : workspace_(workspace), timers_(timers), outside_(std::move(outside)) {
  // A challenge left pending in the workspace outranks `registering`: the dialog resumes at the
  // step that challenge needs. Forced enrolment starts on Login, and `opened` takes it further.
  const json &pending = workspace_.pendingAuth();
  if (pending.is_null()) {
    step_ = registering ? AuthStep::Signup : AuthStep::Login;
  } else if (flag(pending, "enrollmentRequired")) {
    step_ = AuthStep::Login;
  } else {
    const std::string purpose = textOf(pending, "purpose");
    step_ = purpose == "reset_password" ? AuthStep::Reset
            : purpose == "authenticator" ? AuthStep::Authenticator
                                         : AuthStep::Verify;
  }
  // Both steps wait for a mailed code, so resending is held back from the start.
  if (step_ == AuthStep::Verify || step_ == AuthStep::Reset) {
    startCountdown();
  }
  if (!workspace_.authOptions().is_object() || workspace_.authOptions().empty()) {
    quvo::async::spawn(workspace_.loadAuthOptions());
  }
  // Titles, providers and the language are read from the workspace on demand, so its changes are
  // passed on as changes of this model.
  workspaceSubscription_ = workspace_.addListener([this] { notifyListeners(); });
}

AuthViewModel::~AuthViewModel() {
  // Expires every weak copy first, so a coroutine that resumes later returns before it touches a
  // member. The timer callbacks capture `this` without such a check and depend on the cancels
  // below.
  life_.reset();
  resendTimer_.cancel();
  pollTimer_.cancel();
}

void AuthViewModel::opened() {
  if (flag(workspace_.pendingAuth(), "enrollmentRequired")) {
    quvo::async::spawn(requiredEnrollment());
  }
}

bool AuthViewModel::arabic() const { return workspace_.arabic(); }

const AppLocalizations &AuthViewModel::l10n() const { return l10nFor(workspace_.arabic()); }

// Mailed codes keep at most six digits, so 12345678 becomes 123456. On the other steps the text
// stays as typed, because a recovery code may be entered there; `validate` and `submit` normalise
// it when they use it.
void AuthViewModel::setCode(std::string value) {
  if (step_ == AuthStep::Verify || step_ == AuthStep::Reset) {
    std::string digits;
    for (char c : normalizeCode(value)) {
      if (g_ascii_isdigit(c) && digits.size() < 6) {
        digits.push_back(c);
      }
    }
    code_ = std::move(digits);
  } else {
    code_ = std::move(value);
  }
}

// ---- texts ----

bool AuthViewModel::signInCode() const {
  return textOf(workspace_.pendingAuth(), "purpose") == "signin_code";
}

std::string AuthViewModel::title() const {
  const AppLocalizations &t = l10n();
  switch (step_) {
    case AuthStep::Login: return std::string(t(msg::kAuthWelcomeBack));
    case AuthStep::Signup: return std::string(t(msg::kAuthCreateAccountTitle));
    // One step serves two challenges: confirming a sign-in by mailed code and verifying a new
    // address. The challenge's purpose selects the wording here and in `submitLabel`.
    case AuthStep::Verify:
      return std::string(t(signInCode() ? msg::kAuthConfirmItIsYou : msg::kAuthCheckInbox));
    case AuthStep::Authenticator: return std::string(t(msg::kAuthConfirmItsYou));
    case AuthStep::Forgot: return std::string(t(msg::kAuthForgotTitle));
    case AuthStep::Reset: return std::string(t(msg::kAuthResetTitle));
    case AuthStep::Browser: return std::string(t(msg::kAuthMatchCode));
  }
  return {};
}

std::optional<std::string> AuthViewModel::subtitle() const {
  if (step_ == AuthStep::Signup) {
    return std::string(l10n()(msg::kAuthSignupSubtitle));
  }
  if (step_ == AuthStep::Browser) {
    return std::string(l10n()(msg::kAuthKeepOpen));
  }
  return std::nullopt;
}

std::optional<std::string> AuthViewModel::submitLabel() const {
  const AppLocalizations &t = l10n();
  // Tested before `busy_`, so the browser step has no label even while an action runs.
  if (step_ == AuthStep::Browser) {
    return std::nullopt;
  }
  if (busy_) {
    return std::string(t(msg::kAuthPleaseWait));
  }
  switch (step_) {
    case AuthStep::Login: return std::string(t(msg::kAuthSignIn));
    case AuthStep::Signup: return std::string(t(msg::kAuthCreateAccount));
    case AuthStep::Verify:
      return std::string(t(signInCode() ? msg::kAuthFinishSigningIn : msg::kAuthVerifyEmail));
    case AuthStep::Authenticator: return std::string(t(msg::kAuthConfirm));
    case AuthStep::Forgot: return std::string(t(msg::kAuthSendCode));
    case AuthStep::Reset: return std::string(t(msg::kAuthSavePassword));
    case AuthStep::Browser: break;
  }
  return std::nullopt;
}

std::string AuthViewModel::resendLabel() const {
  if (resendAfter_ > 0) {
    return sendAgainIn(resendAfter_, arabic());
  }
  return std::string(l10n()(msg::kAuthSendAgain));
}

std::string AuthViewModel::codeAddress() const {
  std::string address = textOf(workspace_.pendingAuth(), "email");
  return address.empty() ? trimmed(email_) : address;
}

// Keeps the server's order and skips entries that are not strings. Entries are not merged: "azure"
// and "entra" together give two buttons with the same label, each sending back its own name.
std::vector<AuthViewModel::ProviderButton> AuthViewModel::visibleProviders() const {
  std::vector<ProviderButton> out;
  const json &options = workspace_.authOptions();
  if (!options.is_object() || !options.contains("providers") || !options["providers"].is_array()) {
    return out;
  }
  const AppLocalizations &t = l10n();
  for (const json &entry : options["providers"]) {
    if (!entry.is_string()) {
      continue;
    }
    const std::string name = entry.get<std::string>();
    if (name == "apple") {
      out.push_back({name, std::string(t(msg::kAuthContinueApple)), true});
    } else if (name == "google") {
      out.push_back({name, std::string(t(msg::kAuthContinueGoogle)), false});
    } else if (name == "microsoft" || name == "azure" || name == "entra") {
      out.push_back({name, std::string(t(msg::kAuthContinueMicrosoft)), false});
    } else {
      // A provider without a label of its own is named as the server names it, never as
      // another vendor.
      out.push_back({name, t.format(msg::kAuthContinueWith, {name}), false});
    }
  }
  return out;
}

std::string AuthViewModel::pairingCode() const { return textOf(providerRequest_, "pairingCode"); }

// ---- validation ----

bool AuthViewModel::validate() {
  const AppLocalizations &t = l10n();
  nameError_.reset();
  emailError_.reset();
  passwordError_.reset();
  codeError_.reset();
  const bool withName = step_ == AuthStep::Signup;
  const bool withEmail = step_ == AuthStep::Login || step_ == AuthStep::Signup || step_ == AuthStep::Forgot;
  const bool withPassword = step_ == AuthStep::Login || step_ == AuthStep::Signup || step_ == AuthStep::Reset;
  const bool withMailedCode = step_ == AuthStep::Verify || step_ == AuthStep::Reset;
  if (withName && trimmed(name_).empty()) {
    nameError_ = std::string(t(msg::kAuthEnterYourName));
  }
  if (withEmail && !looksLikeEmail(trimmed(email_))) {
    emailError_ = std::string(t(msg::kAuthEnterValidEmail));
  }
  if (withPassword) {
    // The password is measured untrimmed, so spaces count, and a character outside the basic
    // plane, such as most emoji, counts as two. Login asks only for one unit.
    const std::size_t length = quvo::text::utf16Length(password_);
    if (step_ == AuthStep::Login && length < 1) {
      passwordError_ = std::string(t(msg::kAuthEnterPassword));
    } else if (step_ != AuthStep::Login && length < kMinPassword) {
      passwordError_ = std::string(t(msg::kAuthPasswordTooShort));
    }
  }
  if (withMailedCode && !isSixDigitCode(normalizeCode(code_))) {
    codeError_ = std::string(t(msg::kAuthEnterSixDigits));
  }
  if (step_ == AuthStep::Authenticator &&
      !isCodeOrRecoveryCode(normalizeCode(code_))) {
    codeError_ = std::string(t(msg::kAuthEnterValidCode));
  }
  notifyListeners();
  return !nameError_ && !emailError_ && !passwordError_ && !codeError_;
}

// ---- commands ----

void AuthViewModel::change(AuthStep step) {
  step_ = step;
  error_.reset();
  message_.reset();
  code_.clear();
  nameError_.reset();
  emailError_.reset();
  passwordError_.reset();
  codeError_.reset();
  notifyListeners();
}

void AuthViewModel::toggleShowPassword() {
  showPassword_ = !showPassword_;
  notifyListeners();
}

void AuthViewModel::revealInvitation() {
  if (busy_) {
    return;
  }
  showInvitation_ = true;
  notifyListeners();
}

void AuthViewModel::forgotPasswordLink() {
  if (busy_) {
    return;
  }
  // Otherwise the password typed on Login would already stand in the new-password field when Reset
  // opens.
  password_.clear();
  change(AuthStep::Forgot);
}

void AuthViewModel::backToSignIn() {
  if (busy_) {
    return;
  }
  workspace_.clearPendingAuth();
  password_.clear();
  change(AuthStep::Login);
}

// The action is taken by value so that it lives in this coroutine's frame: the action is itself a
// coroutine whose captures sit in the function object, and they must last until it finishes. A
// call made while `busy_` is set is dropped, not queued.
Task<void> AuthViewModel::perform(Action action) {
  if (busy_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  busy_ = true;
  error_.reset();
  message_.reset();
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  // `busy_` is left alone here because the model that held it is gone.
  if (life.expired()) {
    co_return;
  }
  if (failure && shown()) {
    error_ = errorText(failure, arabic());
  }
  busy_ = false;
  notifyListeners();
}

Task<void> AuthViewModel::submit() {
  if (busy_ || step_ == AuthStep::Browser || !validate()) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  // Fixed before the first await, so the action finishes the step it was started for even if
  // `step_` changes meanwhile.
  const AuthStep step = step_;
  Action request0 = [this, life, step]() -> Task<void> {
    Workspace &w = workspace_;
    switch (step) {
      case AuthStep::Login:
        co_await w.signIn(trimmed(email_), password_);
        break;
      case AuthStep::Signup: {
        std::optional<std::string> invitation;
        // A blank invitation is passed as absent, not as an empty string.
        if (!trimmed(invitation_).empty()) {
          invitation = trimmed(invitation_);
        }
        co_await w.signIn(trimmed(email_), password_, trimmed(name_), invitation);
        break;
      }
      case AuthStep::Verify:
        co_await w.verifyEmail(normalizeCode(code_));
        break;
      case AuthStep::Authenticator:
        co_await w.verifyAuthenticator(normalizeCode(code_));
        break;
      case AuthStep::Forgot:
        co_await w.forgotPassword(trimmed(email_));
        // The life test must stand first, since `shown()` reads a member. This case and Reset
        // return early because neither signs anyone in, so `afterAuthentication` has nothing to
        // decide.
        if (!life.expired() && shown()) {
          change(AuthStep::Reset);
          startCountdown();
        }
        co_return;
      case AuthStep::Reset: {
        co_await w.resetPassword(normalizeCode(code_), password_);
        if (life.expired()) {
          co_return;
        }
        // Cleared even when the dialog has closed, so the new password does not linger in the
        // model.
        password_.clear();
        if (shown()) {
          change(AuthStep::Login);
          // Set after `change`, which would wipe it.
          message_ = std::string(l10n()(msg::kAuthPasswordChanged));
        }
        co_return;
      }
      case AuthStep::Browser:
        co_return;
    }
    if (!life.expired() && shown()) {
      // Still runs inside `perform`, so `busy_` stays true while a forced enrolment is open and
      // `dismiss` is refused until it ends.
      co_await afterAuthentication();
    }
  };
  co_await perform(std::move(request0));
}

// Forced enrolment is tested first, then the authenticator; any other pending challenge is taken
// as a mailed code. The dialog closes only with no challenge pending and a user present; with
// neither, the step stays as it is.
Task<void> AuthViewModel::afterAuthentication() {
  password_.clear();
  const json &pending = workspace_.pendingAuth();
  if (flag(pending, "enrollmentRequired")) {
    co_await requiredEnrollment();
  } else if (!pending.is_null()) {
    if (flag(pending, "mfaRequired")) {
      change(AuthStep::Authenticator);
    } else {
      change(AuthStep::Verify);
      startCountdown();
    }
  } else if (!workspace_.user().is_null()) {
    closeDialog();
  }
  notifyListeners();
}

// The outcome is read from the workspace, not from the set-up dialog: a user means enrolment went
// through. Without one, or with no `showAuthenticator` given, the enrolment is cancelled and Login
// returns.
Task<void> AuthViewModel::requiredEnrollment() {
  std::weak_ptr<int> life = life_;
  if (outside_.showAuthenticator) {
    co_await quvo::async::callKeeping(outside_.showAuthenticator);
  }
  if (life.expired() || !shown()) {
    co_return;
  }
  if (!workspace_.user().is_null()) {
    closeDialog();
    co_return;
  }
  workspace_.cancelEnrollment();
  change(AuthStep::Login);
}

// The server's `resendAfter` replaces the default and loses its fraction, so 45.9 starts at 45.
// Zero or less enables resending at once without a timer. The previous timer is cancelled first,
// so two never count down together.
void AuthViewModel::startCountdown() {
  const json &pending = workspace_.pendingAuth();
  resendAfter_ = kDefaultResendAfter;
  if (pending.is_object() && pending.contains("resendAfter") && pending["resendAfter"].is_number()) {
    resendAfter_ = static_cast<int>(pending["resendAfter"].get<double>());
  }
  resendTimer_.cancel();
  if (resendAfter_ <= 0) {
    resendAfter_ = 0;
    notifyListeners();
    return;
  }
  resendTimer_ = timers_.every(kTick, [this] { onResendTick(); });
  notifyListeners();
}

void AuthViewModel::onResendTick() {
  // From 3 the ticks give 2, 1, 0, and the one that reaches 0 also stops the timer. A closed
  // dialog drops to 0 on its next tick.
  if (resendAfter_ > 1 && shown()) {
    --resendAfter_;
  } else {
    resendTimer_.cancel();
    resendAfter_ = 0;
  }
  notifyListeners();
}

Task<void> AuthViewModel::resend() {
  if (!resendEnabled()) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  Action request1 = [this, life]() -> Task<void> {
    co_await workspace_.resendCode();
    if (!life.expired()) {
      // The typed digits belong to the earlier mail. The countdown then restarts from the
      // challenge as it stands after the resend.
      code_.clear();
      startCountdown();
    }
  };
  co_await perform(std::move(request1));
}

Task<void> AuthViewModel::social(std::string provider) {
  std::weak_ptr<int> life = life_;
  // Bound before the await because a late answer may have to be cancelled after the model is gone,
  // when `workspace_` can no longer be read through `this`.
  Workspace &w = workspace_;
  Action request2 = [this, life, &w, provider]() -> Task<void> {
    if (outside_.dropFocus) {
      outside_.dropFocus();
    }
    json request = co_await w.startProvider(provider, trimmed(invitation_));
    if (life.expired() || !shown()) {
      quvo::async::spawn(w.cancelProvider(request));
      co_return;
    }
    providerRequest_ = request;
    browserOpened_ = false;
    pairingEnded_ = false;
    change(AuthStep::Browser);
    int seconds = kDefaultPairingSeconds;
    if (request.contains("expiresIn") && request["expiresIn"].is_number()) {
      seconds = static_cast<int>(request["expiresIn"].get<double>());
    }
    // Widened before multiplying so a long lifetime does not overflow `int`; the default 180 gives
    // a deadline 180000 ms from now.
    pairingDeadline_ = timers_.now() + Millis(static_cast<std::int64_t>(seconds) * 1000);
    pollTimer_ = timers_.every(kPollPeriod, [this] { onPollTick(); });
  };
  co_await perform(std::move(request2));
}

void AuthViewModel::onPollTick() {
  if (!shown() || providerRequest_.is_null()) {
    pollTimer_.cancel();
    return;
  }
  // Stands before the deadline test, so an answer already on its way when the time runs out still
  // counts.
  if (polling_) {
    return;
  }
  // A tick exactly on the deadline ends the pairing without another poll. `providerRequest_` is
  // kept, so closing still goes through cancelling it with the server.
  if (timers_.now() >= pairingDeadline_) {
    pollTimer_.cancel();
    pairingEnded_ = true;
    error_ = std::string(l10n()(msg::kAuthCodeExpired));
    notifyListeners();
    return;
  }
  polling_ = true;
  notifyListeners();
  quvo::async::spawn(poll(life_));
}

Task<void> AuthViewModel::poll(std::weak_ptr<int> life) {
  Workspace &w = workspace_;
  // A copy, because the member can be cleared while the answer is awaited.
  const json request = providerRequest_;
  bool done = false;
  std::exception_ptr failure;
  try {
    done = co_await w.pollProvider(request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (life.expired()) {
    co_return;
  }
  // One failed poll ends the pairing; there is no retry on the next tick.
  if (failure) {
    pollTimer_.cancel();
    pairingEnded_ = true;
    error_ = errorText(failure, arabic());
  } else if (done) {
    pollTimer_.cancel();
    // Cleared before going on, so the finished pairing is no longer offered for cancelling by
    // `close` or `outsideCloseRequested`.
    providerRequest_ = nullptr;
  }
  if (shown()) {
    polling_ = false;
  }
  notifyListeners();
  if (done && shown()) {
    co_await afterAuthentication();
  }
}

Task<void> AuthViewModel::openPairingBrowser() {
  std::weak_ptr<int> life = life_;
  Action request3 = [this, life]() -> Task<void> {
    const std::string url = textOf(providerRequest_, "authorizationUrl");
    const bool opened =
        outside_.launchUrl ? co_await quvo::async::callKeeping(outside_.launchUrl, url) : false;
    if (life.expired()) {
      co_return;
    }
    if (!opened) {
      // Thrown so that `perform` shows it like any server failure. A missing `launchUrl` counts as
      // not opened.
      throw ApiException(std::string(l10n()(msg::kAuthBrowserFailed)), 400);
    }
    browserOpened_ = true;
  };
  co_await perform(std::move(request3));
}

Task<void> AuthViewModel::restartPairing() {
  if (polling_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  Action request4 = [this, life]() -> Task<void> {
    pollTimer_.cancel();
    json request = providerRequest_;
    // Taken out of the member before the await, so the pairing stops counting as active while the
    // server is being told.
    providerRequest_ = nullptr;
    if (!request.is_null()) {
      co_await workspace_.cancelProvider(request);
    }
    if (!life.expired() && shown()) {
      change(AuthStep::Login);
    }
  };
  co_await perform(std::move(request4));
}

Task<void> AuthViewModel::close() {
  if (busy_ || polling_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  // Stops polling before the cancel goes out, so no tick asks about a pairing being withdrawn.
  pollTimer_.cancel();
  if (!providerRequest_.is_null()) {
    json request = providerRequest_;
    Action request5 = [this, request]() -> Task<void> {
      // The dialog goes whatever the server says; a pairing left behind expires there.
      try {
        co_await workspace_.cancelProvider(request);
      } catch (const std::exception &e) {
        g_debug("provider pairing not cancelled: %s", e.what());
      }
    };
    co_await perform(std::move(request5));
    if (life.expired()) {
      co_return;
    }
    providerRequest_ = nullptr;
  }
  // This is what sets it apart from `dismiss`: the pending challenge is dropped, so the next
  // dialog starts afresh.
  workspace_.clearPendingAuth();
  if (shown()) {
    closeDialog();
  }
}

Task<void> AuthViewModel::policy(bool terms) {
  std::weak_ptr<int> life = life_;
  Action request6 = [this, life, terms]() -> Task<void> {
    const bool ar = arabic();
    // Arabic pages sit at the root and English ones under "en/", so the English terms are the API
    // base plus "/en/terms".
    const std::string page = terms ? (ar ? "terms" : "en/terms") : (ar ? "privacy" : "en/privacy");
    const std::string url = workspace_.api().base() + "/" + page;
    const bool opened =
        outside_.launchUrl ? co_await quvo::async::callKeeping(outside_.launchUrl, url) : false;
    if (!opened && !life.expired()) {
      throw ApiException(std::string(l10n()(msg::kAuthPageFailed)), 400);
    }
  };
  co_await perform(std::move(request6));
}

OutsideClose AuthViewModel::outsideCloseRequested() const {
  if (busy_ || polling_) {
    return OutsideClose::Refuse;
  }
  // Also true after the pairing has expired or failed, since the request is kept until it is
  // cancelled or completed.
  if (!providerRequest_.is_null()) {
    return OutsideClose::AskCancelPairing;
  }
  return OutsideClose::Close;
}

void AuthViewModel::dismiss() {
  if (outsideCloseRequested() == OutsideClose::Close) {
    closeDialog();
  }
}

void AuthViewModel::closeDialog() {
  if (closed_) {
    return;
  }
  // Set before anyone is told, so listeners already see `shown()` as false and a repeated call
  // returns at once. The host's `close` comes last, after both timers have stopped, and runs at
  // most once.
  closed_ = true;
  resendTimer_.cancel();
  pollTimer_.cancel();
  notifyListeners();
  if (outside_.close) {
    outside_.close();
  }
}

}  // namespace quvo::app
