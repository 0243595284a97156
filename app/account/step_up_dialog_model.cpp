/*
 * Runs the step-up exchange: open() fetches the challenge, verify() posts the typed code, and
 * finish() reports one result. Both requests go through work(), which keeps the busy flag and
 * turns a thrown failure into error text. The model starts busy, so verify() and cancel() do
 * nothing until open() has finished.
 */
#include "app/account/step_up_dialog_model.hpp"

#include "app/account/account_messages.hpp"
#include "app/core/api.hpp"
#include "app/core/workspace.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Task;

}  // namespace

StepUpDialogModel::StepUpDialogModel(Workspace &workspace, std::function<void(bool)> close)
    : workspace_(workspace), close_(std::move(close)) {}

StepUpDialogModel::~StepUpDialogModel() { life_.reset(); }

const AppLocalizations &StepUpDialogModel::l10n() const { return l10nFor(workspace_.arabic()); }

void StepUpDialogModel::setCode(std::string code) {
  code_ = std::move(code);
  notifyListeners();
}

bool StepUpDialogModel::emailMethod() const {
  return challenge_.is_object() && challenge_.value("method", json()) == json("email");
}

std::string StepUpDialogModel::text() const {
  return std::string(l10n()(emailMethod() ? msg::kStepUpEmail : msg::kStepUpApp));
}

bool StepUpDialogModel::confirmEnabled() const {
  return !busy_ && hasChallenge() && !code_.empty();
}

// `request` is taken by value because a coroutine lambda's captures live in the lambda object,
// which must outlast its suspension.
Task<void> StepUpDialogModel::work(Request request) {
  std::weak_ptr<int> life = life_;
  busy_ = true;
  error_.clear();
  notifyListeners();
  std::exception_ptr failure;
  try {
    co_await request();
  } catch (...) {
    failure = std::current_exception();
  }
  if (life.expired() || closed_) {
    co_return;
  }
  if (failure) {
    error_ = errorText(failure, workspace_.arabic());
  }
  busy_ = false;
  notifyListeners();
}

Task<void> StepUpDialogModel::open() {
  std::weak_ptr<int> life = life_;
  Request request0 = [this, life]() -> Task<void> {
    json answer = co_await workspace_.api().request("POST", "/api/auth/step-up/start");
    if (!life.expired()) {
      // If the start request fails, the challenge stays null and confirming stays disabled, but
      // cancelling works.
      challenge_ = answer;
    }
  };
  co_await work(std::move(request0));
}

Task<void> StepUpDialogModel::verify() {
  if (!confirmEnabled()) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  bool accepted = false;
  // `accepted` may be captured by reference because this frame waits for work() to end. It stays
  // false when the request throws.
  Request request1 = [this, &accepted]() -> Task<void> {
    json body = json::object();
    body["code"] = normalizeCode(code_);
    // Without a challenge id, as with an authenticator, the code is sent alone.
    if (challenge_.contains("challengeId") && !challenge_["challengeId"].is_null()) {
      body["challengeId"] = challenge_["challengeId"];
      body["challengeSecret"] = challenge_.value("challengeSecret", json());
    }
    co_await workspace_.api().request("POST", "/api/auth/step-up/verify", std::move(body));
    accepted = true;
  };
  co_await work(std::move(request1));
  if (accepted && !life.expired()) {
    finish(true);
  }
}

void StepUpDialogModel::cancel() {
  if (busy_) {
    return;
  }
  finish(false);
}

void StepUpDialogModel::finish(bool result) {
  if (closed_) {
    return;
  }
  // Set before the callback, so a call that comes back here cannot report twice.
  closed_ = true;
  if (close_) {
    close_(result);
  }
}

}  // namespace quvo::app
