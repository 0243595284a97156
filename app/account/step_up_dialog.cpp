/*
 * Draws the step-up dialog and runs it as an awaitable yes or no. Typed text goes to the model,
 * and the model's notifications return through one listener that rebuilds the column or only
 * refreshes the confirm button. The code entry is a member that moves from one column to the next,
 * so its text survives a rebuild. confirmItIsYou() keeps the view alive in its own frame until the
 * close callback has stored the answer.
 */
#include "app/account/step_up_dialog.hpp"

#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include "app/account/account_messages.hpp"
#include "app/account/account_widgets.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/inline_notice.hpp"

namespace quvo::app {
namespace {

using namespace account_widgets;
using quvo::async::Completer;
using quvo::async::Task;

}  // namespace

StepUpDialog::StepUpDialog(Workspace &workspace, std::function<void(bool)> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      model_(std::make_unique<StepUpDialogModel>(workspace, std::move(close))) {
  get_style_context()->add_class("quvo-dialog");
  leftToRight(code_);
  code_.signal_changed().connect([this] {
    if (!writing_) model_->setCode(code_.get_text());
  });
  code_.signal_activate().connect([this] { quvo::async::spawn(model_->verify()); });
  // Each keystroke notifies, but the code is not part of the key, so typing changes only the
  // button and does not take the entry out from under the caret.
  subscription_ = model_->addListener([this] {
    if (structureKey() != key_) {
      rebuild();
    } else if (confirm_) {
      confirm_->set_sensitive(model_->confirmEnabled());
    }
  });
  rebuild();
}

StepUpDialog::~StepUpDialog() {
  // The listener goes first so that no notification reaches a half-destroyed view, and the entry
  // leaves the column before the column is destroyed.
  subscription_.reset();
  if (code_.get_parent()) code_.get_parent()->remove(code_);
  if (content_) remove(*content_);
  content_.reset();
  model_.reset();
}

// Sums up what rebuild() draws: a busy dialog without a challenge gives "b||" and the cancel
// label, an idle one with a mailed code "ce||" and the label. The label makes a language switch
// count as a change.
std::string StepUpDialog::structureKey() const {
  const StepUpDialogModel &m = *model_;
  return std::string(m.busy() ? "b" : "") + (m.hasChallenge() ? "c" : "") + (m.emailMethod() ? "e" : "") + "|" +
         m.error() + "|" + std::string(m.l10n()(msg::kAuthCancel));
}

void StepUpDialog::rebuild() {
  key_ = structureKey();
  StepUpDialogModel &m = *model_;
  const AppLocalizations &t = m.l10n();
  // Read before the entry is unparented, which loses the focus.
  const bool hadFocus = code_.has_focus();
  if (code_.get_parent()) code_.get_parent()->remove(code_);
  if (content_) remove(*content_);
  confirm_ = nullptr;
  content_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  content_->set_border_width(24);
  content_->set_size_request(400 - 2 * 24, -1);
  Gtk::Label *title = makeLabel(std::string(t(msg::kAuthConfirmItIsYou)), TextRole::TitleLarge);
  title->set_xalign(0);
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  content_->pack_start(*title, false, false);
  if (m.busy()) {
    auto *bar = Gtk::manage(new Gtk::ProgressBar());
    bar->pulse();
    content_->pack_start(*bar, false, false);
  }
  if (!m.error().empty()) {
    content_->pack_start(*Gtk::manage(new InlineNotice(m.error(), true)), false, false);
  }
  if (m.hasChallenge()) {
    content_->pack_start(*wrapped(m.text()), false, false);
    code_.set_max_length(m.codeMaxLength());
    code_.set_sensitive(!m.busy());
    content_->pack_start(*field(std::string(t(msg::kStepUpCode)), code_, std::nullopt), false, false);
  }
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  Gtk::Button *cancel = textButton(std::string(t(msg::kAuthCancel)));
  cancel->set_sensitive(m.cancelEnabled());
  cancel->signal_clicked().connect([this] { model_->cancel(); });
  confirm_ = filledButton(std::string(t(msg::kAuthConfirm)));
  confirm_->set_sensitive(m.confirmEnabled());
  confirm_->signal_clicked().connect([this] { quvo::async::spawn(model_->verify()); });
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*confirm_, false, false);
  content_->pack_start(*actions, false, false);
  pack_start(*content_, true, true);
  content_->show_all();
  // The entry has a parent only when a challenge was drawn.
  if (code_.get_parent() && (hadFocus || !m.busy())) {
    code_.grab_focus();
  }
}

Task<bool> confirmItIsYou(Gtk::Widget &place, Workspace &workspace) {
  auto hosted = std::make_shared<Hosted>();
  auto result = std::make_shared<bool>(false);
  Completer<void> closed;
  // Owned here, not by the dialog's card: see authDialog.
  auto view = std::make_unique<StepUpDialog>(workspace, [&place, hosted, result, closed](bool r) mutable {
    *result = r;
    // Completing `closed` lets the coroutine end and destroy the view, so it is left to
    // closeLater's callback: this lambda still runs inside the model's finish().
    closeLater(place, *hosted, [closed]() mutable { closed.complete(); });
  });
  quvo::ui::ModalOptions options;
  options.dismissOnOutsideClick = false;
  // A dismissal that went past the model would not run the close callback, which the wait below
  // depends on.
  options.escapeDismisses = false;
  options.fillWindowWhenSmall = true;
  options.maxWidth = 400;
  if (!showModal(place, *view, options, *hosted)) {
    co_return false;
  }
  quvo::async::spawn(view->model().open());
  co_await closed;
  co_return *result;
}

}  // namespace quvo::app
