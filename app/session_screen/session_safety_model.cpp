/*
 * Works out the texts and answers of approval and consent. Plain functions map account and risk
 * data to localised text; the models hold a countdown or a choice, tell their listeners after a
 * change and pass the outcome to a callback. Both countdowns tick once a second on a repeating
 * timer, one to enable a button and the other to decline. No model touches its members after an
 * answer has run.
 */
#include "app/session_screen/session_safety_model.hpp"

#include <chrono>

#include "app/core/l10n.hpp"
#include "app/session_screen/screen_messages.hpp"

namespace quvo::app {
namespace {

constexpr std::chrono::milliseconds kSecond{1000};

// Null for an unknown code, which signalNotice then leaves out of the text.
const Message *reasonText(const std::string &code) {
  if (code == "new_account") {
    return &msg::kReasonNewAccount;
  }
  if (code == "many_recent_hosts") {
    return &msg::kReasonManyHosts;
  }
  if (code == "reported") {
    return &msg::kReasonReported;
  }
  return nullptr;
}

}  // namespace

HelperIdentityText helperIdentity(bool verified, const std::string &workspace,
                                  const std::string &emailDomain, const AppLocalizations &l10n) {
  HelperIdentityText out;
  out.verified = verified;
  out.pill = std::string(l10n(verified ? msg::kVerifiedAccount : msg::kUnverifiedGuest));
  if (verified) {
    out.detail = workspace;
    if (!emailDomain.empty()) {
      // The separator appears only between two non-empty parts; with no workspace the domain
      // stands alone.
      out.detail += out.detail.empty() ? emailDomain : " · " + emailDomain;
    }
  } else {
    out.warning = std::string(l10n(msg::kAnyoneCanType));
  }
  return out;
}

std::optional<SignalNoticeText> signalNotice(const std::optional<nlohmann::json> &riskSignal,
                                             const AppLocalizations &l10n) {
  // The type is checked before each read, so a malformed signal gives no notice instead of a JSON
  // exception.
  if (!riskSignal || !riskSignal->is_object()) {
    return std::nullopt;
  }
  const auto level = riskSignal->find("level");
  if (level == riskSignal->end() || !level->is_string()) {
    return std::nullopt;
  }
  const std::string value = level->get<std::string>();
  const bool high = value == "high";
  if (!high && value != "caution") {
    return std::nullopt;
  }
  std::vector<std::string> reasons;
  const auto list = riskSignal->find("reasons");
  if (list != riskSignal->end() && list->is_array()) {
    for (const auto &code : *list) {
      // Entries that are not strings or not known are skipped; the rest keep their order, and a
      // repeated code repeats its line.
      if (const Message *text = code.is_string() ? reasonText(code.get<std::string>()) : nullptr) {
        reasons.emplace_back(l10n(*text));
      }
    }
  }
  if (reasons.empty() && !high) {
    return std::nullopt;
  }
  SignalNoticeText out;
  out.tone = high ? QuvoTone::Danger : QuvoTone::Warning;
  out.text = std::string(l10n(high ? msg::kSignalHigh : msg::kSignalCaution));
  for (const auto &reason : reasons) {
    out.text += "\n" + reason;
  }
  return out;
}

RequestAnswerModel::RequestAnswerModel(int delay, quvo::async::Timers &timers,
                                       std::function<void(bool)> onAnswer)
    : left_(delay), onAnswer_(std::move(onAnswer)) {
  // With a delay of zero or less no timer starts and Approve is enabled from the outset.
  if (left_ > 0) {
    timer_ = timers.every(kSecond, [this] { onTick(); });
  }
}

void RequestAnswerModel::onTick() {
  left_ -= 1;
  // A delay of 3 shows 3, 2 and 1; the third tick reaches 0, stops the timer and lets listeners
  // redraw the enabled button.
  if (left_ < 1) {
    timer_.cancel();
  }
  notifyListeners();
}

std::string RequestAnswerModel::approveLabel(const AppLocalizations &l10n) const {
  if (left_ >= 1) {
    return l10n.format(msg::kApproveCount, {std::to_string(left_)});
  }
  return std::string(l10n(msg::kApprove));
}

void RequestAnswerModel::approve() {
  // A press during the countdown is not an answer: the button is disabled then.
  if (approveEnabled()) {
    const auto answer = onAnswer_;
    answer(true);
  }
}

// Unlike approve, this works during the countdown too.
void RequestAnswerModel::decline() {
  const auto answer = onAnswer_;
  answer(false);
}

// Any request other than "full" counts as supervised. The request feeds only the asksFor text:
// `mode_` starts as supervised even if full control was asked for, so granting it takes a setMode
// call.
AgentModeChoiceModel::AgentModeChoiceModel(
    std::string requested, std::function<void(const std::string &, int)> onChanged)
    : requested_(requested == "full" ? "full" : "supervised"), onChanged_(std::move(onChanged)) {
  report();
}

void AgentModeChoiceModel::setMode(const std::string &mode) {
  // An unknown or unchanged mode is dropped without a report or a redraw.
  if ((mode != "full" && mode != "supervised") || mode == mode_) {
    return;
  }
  mode_ = mode;
  report();
  notifyListeners();
}

void AgentModeChoiceModel::setMinutes(int minutes) {
  // Only the offered durations are taken: 45 is ignored, 60 is accepted.
  bool known = false;
  for (int choice : kMinuteChoices) {
    known = known || choice == minutes;
  }
  if (!known || minutes == minutes_) {
    return;
  }
  minutes_ = minutes;
  report();
  notifyListeners();
}

// The minutes go along in supervised mode as well, so the receiver has to read them together with
// the mode.
void AgentModeChoiceModel::report() {
  if (onChanged_) {
    onChanged_(mode_, minutes_);
  }
}

std::string AgentModeChoiceModel::asksFor(const AppLocalizations &l10n) const {
  const std::string mode(l10n(requested_ == "full" ? msg::kFullControl : msg::kSupervised));
  return l10n.format(msg::kItAsksFor, {mode});
}

std::string AgentModeChoiceModel::modeText(const AppLocalizations &l10n) const {
  return std::string(l10n(mode_ == "full" ? msg::kFullControlText : msg::kSupervisedText));
}

ConsentCardModel::ConsentCardModel(quvo::async::Timers &timers,
                                   std::function<void(bool)> onAnswer)
    : onAnswer_(std::move(onAnswer)) {
  timer_ = timers.every(kSecond, [this] { onTick(); });
}

// The first 59 ticks count from 60 down to 1 and the sixtieth declines, so the label never shows
// 0. The timer is cancelled before the answer, which may drop this model.
void ConsentCardModel::onTick() {
  if (secondsLeft_ > 1) {
    secondsLeft_ -= 1;
    notifyListeners();
    return;
  }
  timer_.cancel();
  const auto answer = onAnswer_;
  answer(false);
}

void ConsentCardModel::decline() {
  const auto answer = onAnswer_;
  answer(false);
}

void ConsentCardModel::allow() {
  const auto answer = onAnswer_;
  answer(true);
}

std::string ConsentCardModel::declineLabel(const AppLocalizations &l10n) const {
  return l10n.format(msg::kDeclineCount, {std::to_string(secondsLeft_)});
}

std::string minutesLabel(long long minutes, bool arabic) {
  if (!arabic) {
    return std::to_string(minutes) + " min";
  }
  if (minutes == 1) {
    return "دقيقة واحدة";
  }
  if (minutes == 2) {
    return "دقيقتان";
  }
  // The last two digits choose the form: 5 and 105 take the one for 3 to 10, while 11, 100 and 102
  // take the final one. Exactly 1 and 2 were handled above as words without a digit.
  const long long lastTwo = minutes % 100;
  if (lastTwo >= 3 && lastTwo <= 10) {
    return std::to_string(minutes) + " دقائق";
  }
  return std::to_string(minutes) + " دقيقة";
}

}  // namespace quvo::app
