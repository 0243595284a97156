/*
 * Holds the two-step dialog's state in a few flags and JSON values, and derives from them what is
 * shown and which button is offered. Each command wraps its request in a closure and hands it to
 * work(), which handles the busy flag, errors and notifications. Setting up runs in order: start()
 * stores the reply whose id enable() sends, and enable() stores the reply that savedCodes() may
 * sign in with. Since the model can be destroyed during a wait, commands hold a weak reference to
 * life_ and test it before touching members again.
 */
#include "app/account/authenticator_view_model.hpp"

#include <glib.h>

#include "app/account/account_messages.hpp"
#include "app/account/entry_format.hpp"
#include "app/core/api.hpp"
#include "app/core/workspace.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Task;

constexpr const char *kIssuer = "Quvo Remote";

// With these arguments GLib escapes everything but unreserved characters, so "Quvo Remote" becomes
// "Quvo%20Remote" and "@" becomes "%40". The result is copied because GLib's buffer must be freed
// here.
std::string uriComponent(const std::string &text) {
  char *escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

}  // namespace

// The colon between issuer and account stays literal, which is why the two are escaped separately.
// The six digits stated here must agree with isSixDigitCode() and codeMaxLength().
std::string otpauthAddress(const std::string &account, const std::string &setupKey) {
  const std::string issuer = uriComponent(kIssuer);
  return "otpauth://totp/" + issuer + ":" + uriComponent(account) + "?secret=" + setupKey +
         "&issuer=" + issuer + "&algorithm=SHA1&digits=6&period=30";
}

AuthenticatorViewModel::AuthenticatorViewModel(Workspace &workspace, std::function<void(bool)> close)
    : workspace_(workspace), close_(std::move(close)) {}

AuthenticatorViewModel::~AuthenticatorViewModel() { life_.reset(); }

bool AuthenticatorViewModel::arabic() const { return workspace_.arabic(); }

const AppLocalizations &AuthenticatorViewModel::l10n() const { return l10nFor(workspace_.arabic()); }

// The order matters. busy_ starts out true, so a new model shows Loading even before load() runs,
// while later requests keep the current content in place. Recovery codes come before On and Off
// because enable() clears setup_ and leaves enabled_ false, which would otherwise read as Off.
AuthenticatorViewModel::Content AuthenticatorViewModel::content() const {
  if (busy_ && !loaded_) {
    return Content::Loading;
  }
  if (error_ && !loaded_) {
    return Content::LoadError;
  }
  if (recoveryShown_) {
    return Content::RecoveryCodes;
  }
  if (setup_.is_null()) {
    return enabled_ ? Content::On : Content::Off;
  }
  return Content::Setup;
}

std::string AuthenticatorViewModel::setupKey() const {
  // The key must be known to exist before it is read, since operator[] on a const JSON object does
  // not allow a missing one. The view asks for the key in all states and gets an empty string
  // outside set-up.
  if (setup_.is_object() && setup_.contains("setupKey") && setup_["setupKey"].is_string()) {
    return setup_["setupKey"].get<std::string>();
  }
  return {};
}

std::string AuthenticatorViewModel::setupAddress() const {
  const json &user = workspace_.user();
  std::string account = "Quvo";
  if (user.is_object() && user.contains("email") && user["email"].is_string()) {
    account = user["email"].get<std::string>();
  }
  return otpauthAddress(account, setupKey());
}

void AuthenticatorViewModel::setCode(std::string code) {
  code_ = std::move(code);
  notifyListeners();
}

std::string AuthenticatorViewModel::offText() const {
  const json &pending = workspace_.pendingAuth();
  // Comparing JSON values makes a missing or non-boolean field count as not required, where a
  // typed read would throw.
  const bool required = pending.is_object() && pending.value("enrollmentRequired", json()) == json(true);
  return std::string(l10n()(required ? msg::kTwoStepRequired : msg::kTwoStepExplain));
}

std::string AuthenticatorViewModel::recoveryNotice() const {
  // The number is the count actually received, whatever the server sent.
  return l10n().format(msg::kTwoStepSaveCodes, {std::to_string(recoveryCodes_.size())});
}

std::string AuthenticatorViewModel::codeLabel() const {
  return std::string(l10n()(enabled_ ? msg::kTwoStepCodeOrRecovery : msg::kTwoStepSixDigit));
}

// Turning off takes six digits or a 24-digit hexadecimal recovery code; turning on takes six
// digits alone. The check uses the same normalized form that is sent.
bool AuthenticatorViewModel::codePasses() const {
  const std::string code = normalizeCode(code_);
  return enabled_ ? isCodeOrRecoveryCode(code) : isSixDigitCode(code);
}

AuthenticatorViewModel::Primary AuthenticatorViewModel::primary() const {
  if (recoveryShown_) {
    return Primary::Saved;
  }
  if (!loaded_) {
    return Primary::None;
  }
  if (enabled_) {
    return Primary::TurnOff;
  }
  return setup_.is_null() ? Primary::SetUp : Primary::TurnOn;
}

bool AuthenticatorViewModel::primaryEnabled() const {
  switch (primary()) {
    case Primary::None: return false;
    case Primary::Saved:
    case Primary::SetUp: return !busy_;
    case Primary::TurnOff:
    case Primary::TurnOn: return !busy_ && codePasses();
  }
  return false;
}

// Takes the request by value so that the closure lives in this coroutine's frame: the inner
// coroutine reads its captures from there after each wait. Listeners are told twice, once with
// busy_ set and once with the outcome.
Task<void> AuthenticatorViewModel::work(Request request) {
  std::weak_ptr<int> life = life_;
  busy_ = true;
  error_.reset();
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await request();
  } catch (...) {
    failure = std::current_exception();
  }
  // The life test comes first because closed_ may not be read from a destroyed model. A closed
  // dialog gets no further notification.
  if (life.expired() || closed_) {
    co_return;
  }
  if (failure) {
    error_ = errorText(failure, arabic());
  }
  busy_ = false;
  notifyListeners();
}

Task<void> AuthenticatorViewModel::load() {
  std::weak_ptr<int> life = life_;
  Request request0 = [this, life]() -> Task<void> {
    json state = co_await workspace_.api().request("GET", "/api/auth/mfa");
    if (!life.expired()) {
      // Anything but a true value counts as off. If the reply is not an object, this throws,
      // loaded_ stays false and work() turns it into a load error.
      enabled_ = state.value("enabled", json()) == json(true);
      loaded_ = true;
    }
  };
  co_await work(std::move(request0));
}

Task<void> AuthenticatorViewModel::start() {
  std::weak_ptr<int> life = life_;
  Request request1 = [this, life]() -> Task<void> {
    json answer = co_await workspace_.api().request("POST", "/api/auth/mfa/start");
    if (!life.expired()) {
      // Changed only on success, so a failed start leaves the Off state with an error under it.
      code_.clear();
      setup_ = answer;
    }
  };
  co_await work(std::move(request1));
}

Task<void> AuthenticatorViewModel::enable() {
  std::weak_ptr<int> life = life_;
  Request request2 = [this, life]() -> Task<void> {
    json body = json::object();
    body["setupId"] = setup_.value("setupId", json());
    body["code"] = normalizeCode(code_);
    json answer = co_await workspace_.api().request("POST", "/api/auth/mfa/enroll", std::move(body));
    if (life.expired()) {
      co_return;
    }
    // Reached only when the code was accepted; after a failure setup_ and code_ are kept, so the
    // user can correct the code and try again.
    setup_ = nullptr;
    code_.clear();
    recoveryCodes_.clear();
    if (answer.contains("recoveryCodes") && answer["recoveryCodes"].is_array()) {
      for (const json &code : answer["recoveryCodes"]) {
        if (code.is_string()) {
          recoveryCodes_.push_back(code.get<std::string>());
        }
      }
    }
    recoveryShown_ = true;
    // A reply with a token is held back until the user confirms the codes; null tells savedCodes()
    // that there is nothing to sign in with.
    signInReply_ = answer.contains("token") && answer["token"].is_string() ? answer : json();
  };
  co_await work(std::move(request2));
}

Task<void> AuthenticatorViewModel::savedCodes() {
  std::weak_ptr<int> life = life_;
  bool accepted = false;
  // accepted belongs to the frame that awaits work(), so the reference stays valid and can be set
  // even if the model has gone meanwhile. If signing in fails it stays false, and the codes remain
  // on screen for another press.
  Request request3 = [this, life, &accepted]() -> Task<void> {
    if (!signInReply_.is_null()) {
      co_await workspace_.acceptAuthentication(signInReply_);
    }
    accepted = true;
  };
  co_await work(std::move(request3));
  if (accepted && !life.expired()) {
    finish(true);
  }
}

Task<void> AuthenticatorViewModel::disable() {
  std::weak_ptr<int> life = life_;
  bool done = false;
  // Needs no life check of its own: after the wait it touches only done, which is in the awaiting
  // frame.
  Request request4 = [this, &done]() -> Task<void> {
    json body = json::object();
    body["code"] = normalizeCode(code_);
    co_await workspace_.api().request("POST", "/api/auth/mfa/disable", std::move(body));
    done = true;
  };
  co_await work(std::move(request4));
  if (done && !life.expired()) {
    finish(true);
  }
}

Task<void> AuthenticatorViewModel::pressPrimary() {
  // Checked again here because this is also called from outside the button; a press during a
  // running request ends here.
  if (!primaryEnabled()) {
    co_return;
  }
  switch (primary()) {
    case Primary::None: break;
    case Primary::Saved: co_await savedCodes(); break;
    case Primary::TurnOff: co_await disable(); break;
    case Primary::SetUp: co_await start(); break;
    case Primary::TurnOn: co_await enable(); break;
  }
}

void AuthenticatorViewModel::closeWithoutResult() {
  // Leaving now would drop a running request's outcome, or recovery codes the user has not
  // confirmed.
  if (busy_ || recoveryShown_) {
    return;
  }
  finish(false);
}

void AuthenticatorViewModel::finish(bool result) {
  if (closed_) {
    return;
  }
  // Set before the callback runs, so a nested call returns at once and close_ is called no more
  // than once.
  closed_ = true;
  if (close_) {
    close_(result);
  }
}

}  // namespace quvo::app
