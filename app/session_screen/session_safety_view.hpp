#pragma once
// The widgets of approval and consent, each built from its toolkit-free part: the large code
// (`codeDisplay`), who is asking (`helperIdentityView`), the risk notice (`signalNoticeView`),
// the agent's mode choice (`AgentModeChoiceView`), the request's two answers
// (`RequestAnswerView`) and the consent card (`ConsentCardView`).

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/session_screen/session_safety_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class AppLocalizations;

// The label in small text and the code under it, selectable, bold, always left to right.
Gtk::Widget *codeDisplay(const std::string &label, const std::string &code, bool compact);
Gtk::Widget *helperIdentityView(const HelperIdentityText &identity);
// Null when the signal shows nothing.
Gtk::Widget *signalNoticeView(const std::optional<SignalNoticeText> &notice);

// "Decline" (focused when the row first shows) and the approve button with its countdown.
class RequestAnswerView : public Gtk::Box {
 public:
  RequestAnswerView(RequestAnswerModel &model, const AppLocalizations &l10n);
  [[nodiscard]] Gtk::Button &decline() { return decline_; }
  [[nodiscard]] Gtk::Button &approve() { return approve_; }

 private:
  void update();

  RequestAnswerModel &model_;
  const AppLocalizations &l10n_;
  Gtk::Button decline_;
  Gtk::Button approve_;
  quvo::ui::Subscription subscription_;
};

class AgentModeChoiceView : public Gtk::Box {
 public:
  AgentModeChoiceView(AgentModeChoiceModel &model, const AppLocalizations &l10n);
  ~AgentModeChoiceView() override;

 private:
  void rebuild();
  // A choice rebuilds the rows after its click handler has returned.
  void rebuildSoon();
  sigc::connection pending_;

  AgentModeChoiceModel &model_;
  const AppLocalizations &l10n_;
  quvo::ui::Subscription subscription_;
};

struct ConsentCardInput {
  std::string name, workspace, emailDomain;
  std::optional<SignalNoticeText> signal;
  std::function<void()> onReport;
};

class ConsentCardView : public Gtk::Box {
 public:
  ConsentCardView(ConsentCardModel &model, const AppLocalizations &l10n, ConsentCardInput input);
  [[nodiscard]] Gtk::Button &decline() { return decline_; }

 private:
  ConsentCardModel &model_;
  const AppLocalizations &l10n_;
  Gtk::Button decline_;
  Gtk::Button allow_;
  quvo::ui::Subscription subscription_;
};

}  // namespace quvo::app
