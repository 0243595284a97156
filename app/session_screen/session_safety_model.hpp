#pragma once
// The parts of approval and consent without a toolkit: who is asking (`helperIdentity`), the
// risk notice (`signalNotice`), the approve countdown (`RequestAnswerModel`), the AI agent's
// mode choice (`AgentModeChoiceModel`) and the consent card's countdown (`ConsentCardModel`).
//
// An answer may make the screen drop the part that gave it, so each answer runs on a copy of
// the callback and touches nothing afterwards.
//
// The three models live as long as their part is on screen; their countdown timers stop with
// them, so a part that left neither redraws nor answers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/quvo_tone.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class AppLocalizations;

struct HelperIdentityText {
  bool verified = false;
  std::string pill;
  // The workspace and e-mail domain, shown for a verified account only.
  std::string detail;
  // The warning about typed names, for an unverified guest.
  std::optional<std::string> warning;
};
[[nodiscard]] HelperIdentityText helperIdentity(bool verified, const std::string &workspace,
                                                const std::string &emailDomain,
                                                const AppLocalizations &l10n);

struct SignalNoticeText {
  QuvoTone tone = QuvoTone::Warning;
  std::string text;  // the lines joined by line feeds
};
// Nothing unless the level is "caution" (with at least one known reason) or "high".
[[nodiscard]] std::optional<SignalNoticeText> signalNotice(
    const std::optional<nlohmann::json> &riskSignal, const AppLocalizations &l10n);

// Decline and Approve, Approve held back `delay` seconds.
class RequestAnswerModel : public quvo::ui::ChangeNotifier {
 public:
  RequestAnswerModel(int delay, quvo::async::Timers &timers, std::function<void(bool)> onAnswer);

  [[nodiscard]] int left() const { return left_; }
  [[nodiscard]] bool approveEnabled() const { return left_ < 1; }
  [[nodiscard]] std::string approveLabel(const AppLocalizations &l10n) const;
  void decline();
  void approve();

 private:
  void onTick();

  int left_;
  std::function<void(bool)> onAnswer_;
  quvo::async::Timer timer_;
};

// What an AI agent may do: supervised, or full control for 15, 30 or 60 minutes.
class AgentModeChoiceModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kMinuteChoices[] = {15, 30, 60};

  // Reports the starting choice at once.
  AgentModeChoiceModel(std::string requested,
                       std::function<void(const std::string &mode, int minutes)> onChanged);

  [[nodiscard]] const std::string &requested() const { return requested_; }
  [[nodiscard]] const std::string &mode() const { return mode_; }
  [[nodiscard]] int minutes() const { return minutes_; }
  void setMode(const std::string &mode);
  void setMinutes(int minutes);

  [[nodiscard]] std::string asksFor(const AppLocalizations &l10n) const;
  [[nodiscard]] std::string modeText(const AppLocalizations &l10n) const;

 private:
  void report();

  std::string requested_;
  std::string mode_ = "supervised";
  int minutes_ = 15;
  std::function<void(const std::string &, int)> onChanged_;
};

// The consent card's 60-second countdown, which declines by itself when it runs out.
class ConsentCardModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kSeconds = 60;

  ConsentCardModel(quvo::async::Timers &timers, std::function<void(bool)> onAnswer);

  [[nodiscard]] int secondsLeft() const { return secondsLeft_; }
  [[nodiscard]] std::string declineLabel(const AppLocalizations &l10n) const;
  void decline();
  // Allowing does not stop the countdown: the card stays until the service approves.
  void allow();

 private:
  void onTick();

  int secondsLeft_ = kSeconds;
  std::function<void(bool)> onAnswer_;
  quvo::async::Timer timer_;
};

// "15 min"; in Arabic by the language's plural forms of the minute count.
[[nodiscard]] std::string minutesLabel(long long minutes, bool arabic);

}  // namespace quvo::app
