/*
 * Turns the view model's state into the dialog's widgets and runs that dialog as a coroutine with
 * a yes or no result. Model notifications arrive through one listener: a change of structure
 * builds the content again, while a change in the typed code just refreshes the main button. The
 * code entry is a member that moves from one content tree to the next, so its text and handlers
 * outlast rebuilds. The dialog coroutine owns the view, starts the first load once the modal is up
 * and ends after the model has called its close callback.
 */
#include "app/account/authenticator_view.hpp"

#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/account/account_messages.hpp"
#include "app/account/account_widgets.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/copy_button.hpp"
#include "app/core/ui/pages/copyable_text.hpp"
#include "app/core/ui/pages/error_state.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/pages/support_qr_code.hpp"
#include "platform/ui/gtk/gtk_text_clipboard.hpp"

namespace quvo::app {
namespace {

using namespace account_widgets;
using Content = AuthenticatorViewModel::Content;
using Primary = AuthenticatorViewModel::Primary;
using quvo::async::Completer;
using quvo::async::Task;

// Puts one code on each line with no line break at the end: "a1" and "b2" give "a1\nb2", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string> &codes) {
  std::string out;
  for (const auto &code : codes) {
    out += (out.empty() ? "" : "\n") + code;
  }
  return out;
}

}  // namespace

AuthenticatorView::AuthenticatorView(Workspace &workspace, std::function<void(bool)> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      clipboard_(std::make_unique<quvo::ui::GtkTextClipboard>()),
      model_(std::make_unique<AuthenticatorViewModel>(workspace, std::move(close))) {
  get_style_context()->add_class("quvo-dialog");
  leftToRight(code_);
  // setCode notifies the listeners, so text that a rebuild writes into the entry must not pass
  // through here; writing_ keeps it from re-entering onModelChanged.
  code_.signal_changed().connect([this] {
    if (!writing_) model_->setCode(code_.get_text());
  });
  // Enter acts under the same condition as the main button, so a half-typed code sends nothing.
  code_.signal_activate().connect([this] {
    if (model_->primaryEnabled()) quvo::async::spawn(model_->pressPrimary());
  });
  subscription_ = model_->addListener([this] { onModelChanged(); });
  rebuild();
}

// Notifications stop first, so none reaches a view that is being taken apart. The entry is a
// member, so it leaves the content tree before that tree is destroyed, and the content goes before
// the model its handlers use.
AuthenticatorView::~AuthenticatorView() {
  subscription_.reset();
  if (code_.get_parent()) code_.get_parent()->remove(code_);
  if (content_) remove(*content_);
  content_.reset();
  model_.reset();
}

// Sums up what decides which widgets exist: Off when idle, in English and without an error gives
// "4||", and On while busy gives "3be||". The typed code is not part of it, so typing does not
// rebuild the form around the cursor. New state that changes the layout must be added here, or
// onModelChanged will not rebuild for it.
std::string AuthenticatorView::structureKey() const {
  const AuthenticatorViewModel &m = *model_;
  return std::to_string(static_cast<int>(m.content())) + (m.busy() ? "b" : "") + (m.enabled() ? "e" : "") +
         (m.arabic() ? "a" : "") + "|" + m.error().value_or("") + "|" + m.setupKey();
}

void AuthenticatorView::onModelChanged() {
  if (structureKey() != key_) {
    // The structure is unchanged, so at most the typed code made the button usable or not. While
    // loading there is no button and primary_ is null.
    rebuild();
  } else if (primary_) {
    primary_->set_sensitive(model_->primaryEnabled());
  }
}

void AuthenticatorView::rebuild() {
  key_ = structureKey();
  AuthenticatorViewModel &m = *model_;
  const AppLocalizations &t = m.l10n();
  set_direction(m.arabic() ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  // Focus is read before the entry is detached, because a widget loses it on leaving its parent.
  const bool hadFocus = code_.has_focus();
  if (code_.get_parent()) code_.get_parent()->remove(code_);
  if (content_) remove(*content_);
  // The old button is destroyed with the old content, and not every state creates a new one.
  primary_ = nullptr;
  // Differs after the model has cleared the code itself, as start() and enable() do. Equal text is
  // left alone so that the cursor stays where it is.
  if (code_.get_text() != m.code()) {
    writing_ = true;
    code_.set_text(m.code());
    writing_ = false;
  }

  content_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  content_->set_border_width(24);
  // 440 is the dialog's maximum width; less the border of 24 on both sides it is 392. The height
  // of -1 is left to the content.
  content_->set_size_request(440 - 2 * 24, -1);
  Gtk::Label *title = makeLabel(std::string(t(msg::kTwoStepTitle)), TextRole::TitleLarge);
  title->set_xalign(0);
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  content_->pack_start(*title, false, false);

  auto *body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  auto codeField = [&] {
    code_.set_max_length(m.codeMaxLength());
    // When two-step sign-in is on, a recovery code with hexadecimal letters is accepted too, so a
    // digits-only keypad would not do.
    code_.set_input_purpose(m.enabled() ? Gtk::INPUT_PURPOSE_FREE_FORM : Gtk::INPUT_PURPOSE_DIGITS);
    code_.set_sensitive(!m.busy());
    body->pack_start(*field(m.codeLabel(), code_, std::nullopt), false, false);
  };
  switch (m.content()) {
    case Content::Loading:
      body->pack_start(*Gtk::manage(new LoadingState(true)), false, false);
      break;
    case Content::LoadError:
      // LoadError is chosen only when an error is set, so the dereference holds. The retry runs
      // load(), which clears the error and brings back the loading state.
      body->pack_start(*Gtk::manage(new ErrorState(*m.error(), {}, [this] { quvo::async::spawn(model_->load()); },
                                                   true)),
                       false, false);
      break;
    case Content::RecoveryCodes: {
      body->pack_start(*Gtk::manage(new InlineNotice(m.recoveryNotice(), false, QuvoTone::Warning)), false, false);
      CopyableText::Options options;
      // Codes read from left to right in Arabic as well, so the direction does not follow the
      // dialog's.
      options.direction = Gtk::TEXT_DIR_LTR;
      options.role = TextRole::TitleSmall;
      auto *codes = Gtk::manage(new CopyableText(joined(m.recoveryCodes()), options));
      codes->set_halign(m.arabic() ? Gtk::ALIGN_END : Gtk::ALIGN_START);
      body->pack_start(*codes, false, false);
      // The button copies the same text that is shown. The clipboard it refers to is declared
      // before content_ and so outlives it.
      auto *copy = Gtk::manage(new CopyButton(joined(m.recoveryCodes()), std::string(t(msg::kTwoStepCopyCodes)),
                                              *clipboard_, quvo::async::systemTimers()));
      copy->set_halign(Gtk::ALIGN_START);
      body->pack_start(*copy, false, false);
      break;
    }
    case Content::On:
      body->pack_start(*Gtk::manage(new StatusPill(std::string(t(msg::kTwoStepOn)), true)), false, false);
      body->pack_start(*wrapped(std::string(t(msg::kTwoStepTurnOffText))), false, false);
      codeField();
      break;
    case Content::Off:
      body->pack_start(*wrapped(m.offText()), false, false);
      break;
    case Content::Setup: {
      body->pack_start(*wrapped(std::string(t(msg::kTwoStepScan))), false, false);
      auto *qr = Gtk::manage(new SupportQrCode(m.setupAddress(), std::string(t(msg::kTwoStepQrLabel)), 160));
      qr->set_halign(Gtk::ALIGN_CENTER);
      qr->set_name("quvo-two-step-qr");
      body->pack_start(*qr, false, false);
      body->pack_start(*wrapped(std::string(t(msg::kTwoStepCantScan))), false, false);
      CopyableText::Options options;
      options.direction = Gtk::TEXT_DIR_LTR;
      options.role = TextRole::TitleSmall;
      auto *key = Gtk::manage(new CopyableText(m.setupKey(), options));
      key->set_halign(m.arabic() ? Gtk::ALIGN_END : Gtk::ALIGN_START);
      body->pack_start(*key, false, false);
      auto *copy = Gtk::manage(
          new CopyButton(m.setupKey(), std::string(t(msg::kTwoStepCopyKey)), *clipboard_, quvo::async::systemTimers()));
      copy->set_halign(Gtk::ALIGN_START);
      body->pack_start(*copy, false, false);
      body->pack_start(*wrapped(std::string(t(msg::kTwoStepEnterCode))), false, false);
      codeField();
      break;
    }
  }
  // A failed load already has its own error state above; this notice is for requests that fail
  // later.
  if (m.error() && m.loaded()) {
    body->pack_start(*Gtk::manage(new InlineNotice(*m.error(), true)), false, false);
  }
  // The body grows with its content up to 560 pixels and then scrolls, while the action row stays
  // outside and in view.
  auto *scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(560);
  scroller->add(*body);
  content_->pack_start(*scroller, true, true);

  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  if (m.closeShown()) {
    Gtk::Button *close = textButton(std::string(t(msg::kTwoStepClose)));
    close->set_sensitive(!m.busy());
    close->signal_clicked().connect([this] { model_->closeWithoutResult(); });
    actions->pack_start(*close, false, false);
  }
  const Primary primary = m.primary();
  if (primary != Primary::None) {
    const Message &label = primary == Primary::Saved     ? msg::kTwoStepSaved
                           : primary == Primary::TurnOff ? msg::kTwoStepTurnOff
                           : primary == Primary::SetUp   ? msg::kTwoStepSetUp
                                                         : msg::kTwoStepTurnOn;
    primary_ = filledButton(std::string(t(label)), primary == Primary::TurnOff);
    primary_->set_sensitive(m.primaryEnabled());
    primary_->signal_clicked().connect([this] { quvo::async::spawn(model_->pressPrimary()); });
    actions->pack_start(*primary_, false, false);
  }
  content_->pack_start(*actions, false, false);
  pack_start(*content_, true, true);
  content_->show_all();
  // The entry has a parent here only if codeField() placed it in this pass. Focus comes last
  // because the entry must already be in the shown tree; after a rejected code this puts the user
  // back in the field.
  if (code_.get_parent() && (hadFocus || m.content() == Content::Setup || m.content() == Content::On)) {
    code_.grab_focus();
  }
}

Task<bool> authenticatorDialog(Gtk::Widget &place, Workspace &workspace) {
  auto hosted = std::make_shared<Hosted>();
  auto result = std::make_shared<bool>(false);
  // Shared between this coroutine and the close callback: the callback stores the answer in result
  // first, then completes closed, which lets the wait below end.
  Completer<void> closed;
  // Owned here, not by the dialog's card: see authDialog.
  auto view = std::make_unique<AuthenticatorView>(workspace, [&place, hosted, result, closed](bool r) mutable {
    *result = r;
    closeLater(place, *hosted, [closed]() mutable { closed.complete(); });
  });
  quvo::ui::ModalOptions options;
  // With both ways of dismissing turned off, the dialog ends through the model's close callback,
  // which is what completes closed.
  options.dismissOnOutsideClick = false;
  options.escapeDismisses = false;
  options.fillWindowWhenSmall = true;
  options.maxWidth = 440;
  // Nothing would ever complete closed for a dialog that was not shown, so this returns before
  // loading or waiting.
  if (!showModal(place, *view, options, *hosted)) {
    co_return false;
  }
  quvo::async::spawn(view->model().load());
  co_await closed;
  co_return *result;
}

}  // namespace quvo::app
