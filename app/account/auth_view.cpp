/*
 * Shows the sign-in dialog as one view that is laid out anew for each step of the model. Field
 * edits and clicks go to the model, whose notifications reach `onModelChanged()`, and that
 * compares a text key of the visible state to decide between a full `rebuild()` and a small
 * refresh of the resend button. The five entries are members that survive rebuilds and are moved
 * from the old layout to the new one, while the other widgets are made afresh. `life_` lets
 * delayed work find out that the view is gone. `authDialog` hosts the view in a modal layer and
 * keeps it alive until that layer has closed.
 */
#include "app/account/auth_view.hpp"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include "app/account/account_messages.hpp"
#include "app/account/account_widgets.hpp"
#include "app/account/authenticator_view.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/brand.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/language_button.hpp"
#include "app/core/ui/pages/ltr_text.hpp"
#include "platform/ui/gtk/gtk_url_launcher.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using namespace account_widgets;
using quvo::async::Completer;
using quvo::async::Task;

// Values written into the fields from the model must not come back as edits.
class WriteGuard {
 public:
  explicit WriteGuard(bool &flag) : flag_(flag) { flag_ = true; }
  // The flag is cleared, not put back to its earlier value, so two guards on one flag must not be
  // nested: the end of the inner one would reopen the outer one's protection too early.
  ~WriteGuard() { flag_ = false; }
  // Copying is ruled out because the copy's destructor would clear the flag while the original
  // guard is still in scope.
  WriteGuard(const WriteGuard &) = delete;
  WriteGuard &operator=(const WriteGuard &) = delete;

 private:
  bool &flag_;
};

// The code field carries its class on the entry itself, so it is the `entry.quvo-auth-code`
// selector that matches it; the other form covers an entry inside a container with that class.
constexpr const char *kAuthCss = R"(
.quvo-auth-pairing { border-radius: 12px; padding: 16px; background-color: alpha(@quvo_primary, 0.10); }
.quvo-auth-pairing-code { font-size: 30px; font-weight: 700; letter-spacing: 6px; }
.quvo-auth-code entry, entry.quvo-auth-code { font-size: 22px; letter-spacing: 8px; }
.quvo-auth-apple { background-image: none; background-color: #000000; color: #ffffff; min-height: 48px;
  min-width: 140px; }
.quvo-auth-apple:disabled { opacity: 0.5; }
)";

// Adds the styles to the default screen on the first call and does nothing afterwards, so that
// opening the dialog repeatedly does not pile up providers. The priority is one above the
// application level, so these rules win over style sheets added at that level.
void installCss() {
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kAuthCss);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

}  // namespace

// The order matters here: `outside` is completed before it is moved into the model, the model
// exists before any handler can call it, and `rebuild()` comes last because it needs the
// configured entries and the model.
AuthView::AuthView(Workspace &workspace, bool registering, AuthViewModel::Outside outside,
                   quvo::async::Timers &timers)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  installCss();
  get_style_context()->add_class("quvo-dialog");
  set_can_focus(false);
  // The built-in launcher is created only when the caller supplies none. The lambda holds a plain
  // pointer to it, so `launcher_` has to live as long as the model may open addresses.
  if (!outside.launchUrl) {
    launcher_ = std::make_unique<quvo::ui::GtkUrlLauncher>();
    outside.launchUrl = [launcher = launcher_.get()](std::string url) { return launcher->launch(std::move(url)); };
  }
  // Unlike `launchUrl`, this callback is set regardless of what the caller passed. While the view
  // sits in no window, `get_toplevel()` yields a widget that is not a `Gtk::Window`, the cast
  // gives null and nothing happens.
  outside.dropFocus = [this] {
    if (auto *window = dynamic_cast<Gtk::Window *>(get_toplevel())) {
      window->unset_focus();
    }
  };
  model_ = std::make_unique<AuthViewModel>(workspace, registering, timers, std::move(outside));

  // Enter is dealt with by the activate handlers further down, so the entries must not trigger a
  // window's default button as well.
  for (Gtk::Entry *entry : {&email_, &password_, &name_, &invitation_, &code_}) {
    entry->set_activates_default(false);
  }
  email_.set_max_length(254);
  email_.set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  leftToRight(email_);
  name_.set_max_length(100);
  invitation_.set_max_length(100);
  leftToRight(invitation_);
  password_.set_max_length(256);
  password_.set_visibility(false);
  password_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  password_.set_icon_from_icon_name("view-reveal-symbolic", Gtk::ENTRY_ICON_SECONDARY);
  // The click changes just the model. `showPassword()` is part of the structure key, so the
  // resulting notification leads to a rebuild, which sets both the visibility and the icon.
  password_.signal_icon_release().connect([this](Gtk::EntryIconPosition, const GdkEventButton *) {
    model_->toggleShowPassword();
  });
  code_.get_style_context()->add_class("quvo-auth-code");
  leftToRight(code_);

  email_.signal_changed().connect([this] {
    // This check recurs in all the change handlers: `set_text()` emits the changed signal, and
    // without it a value written from the model would return as a user edit.
    if (!writing_) model_->setEmail(email_.get_text());
  });
  password_.signal_changed().connect([this] {
    if (!writing_) model_->setPassword(password_.get_text());
  });
  name_.signal_changed().connect([this] {
    if (!writing_) model_->setName(name_.get_text());
  });
  invitation_.signal_changed().connect([this] {
    if (!writing_) model_->setInvitation(invitation_.get_text());
  });
  code_.signal_changed().connect([this] {
    if (writing_) {
      return;
    }
    model_->setCode(code_.get_text());
    // The model may store less than was typed, and the field then follows it. Typing "12a3" where
    // only digits are kept leaves "123" in the model, the texts differ, and the field is
    // rewritten. The guard makes the nested changed signal return early.
    if (code_.get_text() != model_->code()) {
      // The e-mailed code keeps only its digits; the cursor goes to the end.
      WriteGuard guard(writing_);
      code_.set_text(model_->code());
      // The cursor is moved from an idle callback because the entry sets its own cursor position
      // after this handler returns, which would undo a move made now. The view may be destroyed
      // before then, so the callback tests `life` before touching `code_`.
      Glib::signal_idle().connect_once([this, life = std::weak_ptr<int>(life_)] {
        if (!life.expired()) code_.set_position(-1);
      });
    }
  });
  // Enter in the password or code field submits on whichever step shows it. The name and
  // invitation fields get no handler, so Enter there does nothing.
  for (Gtk::Entry *entry : {&email_, &password_, &code_}) {
    entry->signal_activate().connect([this, entry] {
      // Enter submits from the e-mail field only on the reset request.
      if (entry == &email_ && model_->step() != AuthStep::Forgot) {
        return;
      }
      onSubmit();
    });
  }

  subscription_ = model_->addListener([this] { onModelChanged(); });
  rebuild();
}

AuthView::~AuthView() {
  // `life_` goes first so that idle callbacks and a confirmation still being awaited see it
  // expired. The listener follows, so that no rebuild starts during the teardown. The entries are
  // then taken out of `content_` before it is destroyed, since they are members and not its
  // property, and the model goes after the widgets whose handlers use it.
  life_.reset();
  subscription_.reset();
  detachFields();
  if (content_) {
    remove(*content_);
  }
  content_.reset();
  model_.reset();
}

// Starts the task and does not wait for it. Whatever it changes becomes visible through the
// model's listener.
void AuthView::run(Task<void> task) { quvo::async::spawn(std::move(task)); }

void AuthView::onSubmit() { run(model_->submit()); }

// Puts into one string the state that decides the layout. A step with value 0 that is busy and has
// the error "No" gives "0b|No||||" when no provider is visible. State that the build functions
// come to depend on has to be added here, or its changes will not be drawn. Typed text is left out
// so that typing does not rebuild the fields, and so are the resend label and its enabled state,
// which are refreshed separately.
std::string AuthView::structureKey() const {
  const AuthViewModel &m = *model_;
  std::string key = std::to_string(static_cast<int>(m.step())) + (m.busy() ? "b" : "") + (m.polling() ? "p" : "") +
                    (m.showPassword() ? "s" : "") + (m.showInvitation() ? "i" : "") +
                    (m.browserOpened() ? "o" : "") + (m.pairingEnded() ? "e" : "") + (m.arabic() ? "a" : "") +
                    "|" + m.error().value_or("") + "|" + m.message().value_or("") + "|" +
                    m.nameError().value_or("") + m.emailError().value_or("") + m.passwordError().value_or("") +
                    m.codeError().value_or("") + "|" + m.pairingCode() + "|" + (m.shown() ? "" : "closed");
  for (const auto &p : m.visibleProviders()) {
    key += "|" + p.label;
  }
  return key;
}

void AuthView::onModelChanged() {
  if (structureKey() != key_) {
    rebuild();
    return;
  }
  // With the structure unchanged, the resend button is updated in place, which spares the fields
  // and their focus. The pointer is null on steps without that button.
  if (resend_) {
    resend_->set_label(model_->resendLabel());
    resend_->set_sensitive(model_->resendEnabled());
  }
}

// Takes the five member entries out of whichever boxes they were packed into. This has to happen
// before those boxes are destroyed and before the entries are packed again, as a widget can have
// just one parent. Entries not on the current step have no parent and are skipped.
void AuthView::detachFields() {
  for (Gtk::Entry *entry : {&email_, &password_, &name_, &invitation_, &code_}) {
    if (Gtk::Container *parent = entry->get_parent()) {
      parent->remove(*entry);
    }
  }
}

void AuthView::rebuild() {
  // The key is stored before any work, so a notification arriving during the rebuild is compared
  // with the state being drawn.
  key_ = structureKey();
  const bool arabic = model_->arabic();
  set_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  // The focus is noted while the old widgets are still in place; removing the focused entry from
  // its parent would lose it.
  focus_.remember(*this);
  detachFields();
  if (content_) {
    remove(*content_);
  }
  // Both pointers refer to buttons inside the old content. They are cleared here and set again by
  // the build functions just on steps that have such a button, so they cannot be left pointing at
  // a destroyed widget.
  submit_ = nullptr;
  resend_ = nullptr;
  {
    WriteGuard guard(writing_);
    // Values are written only where they differ, because `set_text()` would reset the cursor in a
    // field the user is typing in.
    if (email_.get_text() != model_->email()) email_.set_text(model_->email());
    if (password_.get_text() != model_->password()) password_.set_text(model_->password());
    if (name_.get_text() != model_->name()) name_.set_text(model_->name());
    if (code_.get_text() != model_->code()) code_.set_text(model_->code());
  }
  password_.set_visibility(model_->showPassword());
  password_.set_icon_from_icon_name(model_->showPassword() ? "view-conceal-symbolic" : "view-reveal-symbolic",
                                    Gtk::ENTRY_ICON_SECONDARY);
  password_.set_icon_tooltip_text(
      std::string(model_->l10n()(model_->showPassword() ? msg::kAuthHidePassword : msg::kAuthShowPassword)),
      Gtk::ENTRY_ICON_SECONDARY);

  // Tight enough that the longest steps (account creation, a code with its error) fit whole
  // in the default window.
  content_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  content_->set_border_width(20);
  // 420 wide with the card's border, unless the window is narrower (the card then fills it).
  content_->set_size_request(420 - 2, -1);
  content_->pack_start(*buildHeader(), false, false);
  // Only the fields are put into the scroller. The header and the action buttons stay outside it,
  // so they remain visible when a long step has to scroll.
  auto *scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // As tall as the fields: they scroll only when the window cannot show the card whole (the
  // dialog's card is never taller than the window).
  scroller->set_propagate_natural_height(true);
  scroller->add(*buildFields());
  content_->pack_start(*scroller, true, true);
  content_->pack_start(*buildActions(), false, false);
  pack_start(*content_, true, true);
  content_->show_all();
  const bool newStep = builtStep_ != model_->step();
  builtStep_ = model_->step();
  Gtk::Widget *first = firstField();
  // A new step moves the focus to its first field, while a rebuild within the same step puts it
  // back where it was. The toplevel test fails during construction, when the view is not yet in a
  // window; `authDialog` covers that case by passing `firstField()` as the initial focus.
  if (newStep && first != nullptr && first->get_toplevel()->get_is_toplevel()) {
    focus_.clear();
    first->grab_focus();
  } else {
    focus_.restore(*this);
  }
}

// Names the entry that should get the keyboard on each step. On the reset step this is the code,
// which is laid out above the new password. The browser step has no entry, so callers must expect
// null.
Gtk::Widget *AuthView::firstField() {
  switch (model_->step()) {
    case AuthStep::Signup:
      return &name_;
    case AuthStep::Login:
    case AuthStep::Forgot:
      return &email_;
    case AuthStep::Verify:
    case AuthStep::Reset:
    case AuthStep::Authenticator:
      return &code_;
    case AuthStep::Browser:
      break;
  }
  return nullptr;
}

Gtk::Widget *AuthView::buildHeader() {
  AuthViewModel &m = *model_;
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  auto *top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  top->pack_start(*Gtk::manage(new Brand()), false, false);
  auto *language = Gtk::manage(new LanguageButton(m.arabic(), [this] {
    Workspace &w = model_->workspace();
    // The language is read at the time of the click and inverted. It is part of the structure key,
    // so the notification that follows redraws the whole view in the new language and direction.
    run(w.settings(Workspace::SettingsChange{.arabic = !w.arabic()}));
  }));
  language->set_sensitive(!m.busy());
  top->pack_end(*language, false, false);
  box->pack_start(*top, false, false);
  Gtk::Label *title = makeLabel(m.title(), TextRole::HeadlineSmall);
  title->set_xalign(0);
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  box->pack_start(*title, false, false);
  if (auto subtitle = m.subtitle()) {
    box->pack_start(*wrapped(*subtitle, true), false, false);
  }
  return box;
}

// Lays out the current step from top to bottom, in the order of the blocks below. The click
// handlers capture `this` and not the local references, which are gone by the time of a click.
// `busy` is read once, which is enough because it belongs to the structure key and a change
// rebuilds all of this.
Gtk::Widget *AuthView::buildFields() {
  AuthViewModel &m = *model_;
  const AppLocalizations &t = m.l10n();
  const AuthStep step = m.step();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  const bool busy = m.busy();

  if (step == AuthStep::Login || step == AuthStep::Signup) {
    const auto providers = m.visibleProviders();
    for (const auto &provider : providers) {
      Gtk::Button *button = provider.apple ? filledButton(provider.label) : outlinedButton(provider.label);
      if (provider.apple) {
        button->get_style_context()->add_class("quvo-auth-apple");
      }
      button->set_sensitive(!busy);
      // The provider is copied into the handler, since the `providers` list is local and does not
      // survive this call.
      button->signal_clicked().connect([this, name = provider.provider] { run(model_->social(name)); });
      box->pack_start(*button, false, false);
    }
    // The divider separates the provider buttons from the e-mail form, so it is left out when
    // there are no buttons above it.
    if (!providers.empty()) {
      auto *line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      auto *left = Gtk::manage(new Gtk::Separator());
      auto *right = Gtk::manage(new Gtk::Separator());
      left->set_valign(Gtk::ALIGN_CENTER);
      right->set_valign(Gtk::ALIGN_CENTER);
      Gtk::Label *or_ = makeLabel(std::string(t(msg::kAuthOrUseEmail)), TextRole::BodySmall);
      or_->get_style_context()->add_class("quvo-muted");
      line->pack_start(*left, true, true);
      line->pack_start(*or_, false, false);
      line->pack_start(*right, true, true);
      box->pack_start(*line, false, false);
    }
  }
  if (step == AuthStep::Signup) {
    box->pack_start(*field(std::string(t(msg::kAuthYourName)), name_, m.nameError()), false, false);
  }
  if (step == AuthStep::Forgot) {
    box->pack_start(*wrapped(std::string(t(msg::kAuthForgotText))), false, false);
  }
  if (step == AuthStep::Login || step == AuthStep::Signup || step == AuthStep::Forgot) {
    box->pack_start(*field(std::string(t(msg::kAuthEmail)), email_, m.emailError()), false, false);
  }
  // Shared by three steps that place it differently. Login uses the plain password label without a
  // hint, signup the same label with the hint, and reset the new-password label with the hint,
  // after the code field.
  auto passwordField = [&] {
    const bool reset = step == AuthStep::Reset;
    box->pack_start(*field(std::string(t(reset ? msg::kAuthNewPassword : msg::kAuthPassword)), password_,
                           m.passwordError(), step == AuthStep::Login ? "" : std::string(t(msg::kAuthPasswordHint))),
                    false, false);
  };
  if (step == AuthStep::Login || step == AuthStep::Signup) {
    passwordField();
  }
  if (step == AuthStep::Login) {
    Gtk::Button *forgot = textButton(std::string(t(msg::kAuthForgotLink)));
    forgot->set_halign(Gtk::ALIGN_END);
    forgot->set_sensitive(!busy);
    forgot->signal_clicked().connect([this] { model_->forgotPasswordLink(); });
    box->pack_start(*forgot, false, false);
  }
  if (step == AuthStep::Signup) {
    // The invitation field is hidden behind a link until asked for. Revealing it changes the
    // structure key, and the rebuild puts the field where the link was.
    if (m.showInvitation()) {
      box->pack_start(*field(std::string(t(msg::kAuthTeamCode)), invitation_, std::nullopt), false, false);
    } else {
      Gtk::Button *reveal = textButton(std::string(t(msg::kAuthHaveTeamCode)));
      reveal->set_halign(Gtk::ALIGN_START);
      reveal->set_sensitive(!busy);
      reveal->signal_clicked().connect([this] { model_->revealInvitation(); });
      box->pack_start(*reveal, false, false);
    }
  }
  if (step == AuthStep::Verify || step == AuthStep::Reset) {
    if (step == AuthStep::Verify && m.signInCode()) {
      box->pack_start(*wrapped(std::string(t(msg::kAuthRepeatedAttempts))), false, false);
    }
    box->pack_start(*wrapped(std::string(t(step == AuthStep::Reset ? msg::kAuthResetSent : msg::kAuthCodeSentTo))),
                    false, false);
    auto *address = Gtk::manage(new LtrText(m.codeAddress(), TextRole::TitleSmall));
    address->set_selectable(true);
    // Laid out left to right itself, so its start is named in the dialog's direction.
    address->set_halign(m.arabic() ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    box->pack_start(*address, false, false);
    // The same entry serves the e-mailed code and the authenticator code, so each step sets
    // length, alignment and input purpose again. Here they are 6 characters, centred and digits;
    // the authenticator step uses 24, start-aligned and free text. Leaving one out would carry
    // over the setting of the earlier step.
    code_.set_max_length(6);
    code_.set_alignment(Gtk::ALIGN_CENTER);
    code_.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    box->pack_start(*field(std::string(t(msg::kAuthCodeFromEmail)), code_, m.codeError(),
                           std::string(t(msg::kAuthCodeHint))),
                    false, false);
    if (step == AuthStep::Reset) {
      passwordField();
    }
    // Kept in a member so that `onModelChanged()` can refresh its label and state without a
    // rebuild.
    resend_ = textButton(m.resendLabel());
    resend_->set_halign(Gtk::ALIGN_START);
    resend_->set_sensitive(m.resendEnabled());
    resend_->signal_clicked().connect([this] { run(model_->resend()); });
    box->pack_start(*resend_, false, false);
  }
  if (step == AuthStep::Authenticator) {
    box->pack_start(*wrapped(std::string(t(msg::kAuthAuthenticatorText))), false, false);
    code_.set_max_length(24);
    code_.set_alignment(Gtk::ALIGN_START);
    code_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
    box->pack_start(*field(std::string(t(msg::kAuthCode)), code_, m.codeError()), false, false);
  }
  if (step == AuthStep::Browser) {
    // Once the pairing has ended, its code and the browser button are left out, and starting again
    // is what remains in this block. Before that, the open button gives way to the waiting text as
    // soon as the browser has been opened.
    if (!m.pairingEnded()) {
      auto *pairing = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
      pairing->get_style_context()->add_class("quvo-auth-pairing");
      Gtk::Label *caption = makeLabel(std::string(t(msg::kAuthPairingCode)), TextRole::LabelLarge);
      auto *code = Gtk::manage(new LtrText(m.pairingCode(), TextRole::HeadlineMedium));
      code->get_style_context()->add_class("quvo-auth-pairing-code");
      code->set_selectable(true);
      code->set_halign(Gtk::ALIGN_CENTER);
      caption->set_halign(Gtk::ALIGN_CENTER);
      pairing->pack_start(*caption, false, false);
      pairing->pack_start(*code, false, false);
      box->pack_start(*pairing, false, false);
      box->pack_start(*wrapped(std::string(t(msg::kAuthPairingText))), false, false);
      if (m.browserOpened()) {
        Gtk::Label *waiting = makeLabel(std::string(t(msg::kAuthWaitingBrowser)), TextRole::BodyMedium);
        waiting->get_accessible()->set_role(Atk::ROLE_NOTIFICATION);
        box->pack_start(*waiting, false, false);
      } else {
        Gtk::Button *open = filledButton(std::string(t(msg::kAuthOpenBrowser)));
        open->set_sensitive(!busy);
        open->signal_clicked().connect([this] { run(model_->openPairingBrowser()); });
        box->pack_start(*open, false, false);
      }
    }
    Gtk::Button *again = textButton(std::string(t(msg::kAuthStartAgain)));
    // Starting again is also blocked while the model is polling, not just while it is busy.
    again->set_sensitive(!busy && !m.polling());
    again->signal_clicked().connect([this] { run(model_->restartPairing()); });
    box->pack_start(*again, false, false);
  }
  if (m.message()) {
    box->pack_start(*Gtk::manage(new InlineNotice(*m.message(), false, QuvoTone::Success)), false, false);
  }
  if (m.error()) {
    box->pack_start(*Gtk::manage(new InlineNotice(*m.error(), true)), false, false);
  }
  // Appends a text button that is disabled while busy. It captures the locals by reference, so it
  // may be used only within this function; the actions handed to it capture `this` and can outlive
  // the call.
  auto link = [&](const Message &text, std::function<void()> action) {
    Gtk::Button *button = textButton(std::string(t(text)));
    button->set_sensitive(!busy);
    button->signal_clicked().connect(std::move(action));
    box->pack_start(*button, false, false);
    return button;
  };
  // Signup and login lead to each other, and three further steps lead back to sign-in. The verify
  // and browser steps get no link here and are left through the Cancel button or Escape.
  if (step == AuthStep::Login) {
    link(msg::kAuthNewHere, [this] { model_->change(AuthStep::Signup); });
  } else if (step == AuthStep::Signup) {
    link(msg::kAuthHaveAccount, [this] { model_->change(AuthStep::Login); });
  } else if (step == AuthStep::Forgot || step == AuthStep::Reset || step == AuthStep::Authenticator) {
    link(msg::kAuthBackToSignIn, [this] { model_->backToSignIn(); });
  }
  if (step == AuthStep::Signup) {
    auto *policies = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    Gtk::Button *privacy = textButton(std::string(t(msg::kAuthPrivacy)));
    Gtk::Button *terms = textButton(std::string(t(msg::kAuthTerms)));
    privacy->set_sensitive(!busy);
    terms->set_sensitive(!busy);
    // The argument picks the document: false opens the privacy text and true the terms.
    privacy->signal_clicked().connect([this] { run(model_->policy(false)); });
    terms->signal_clicked().connect([this] { run(model_->policy(true)); });
    policies->pack_start(*privacy, false, false);
    policies->pack_start(*terms, false, false);
    box->pack_start(*policies, false, false);
  }
  return box;
}

// Builds the bottom row. Cancel follows the model's `cancelEnabled()` and not `busy()`, so the
// model can allow leaving while work is running. A step without a submit label gets no submit
// button, and `submit_` then stays null as `rebuild()` left it.
Gtk::Widget *AuthView::buildActions() {
  AuthViewModel &m = *model_;
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  Gtk::Button *cancel = textButton(std::string(m.l10n()(msg::kAuthCancel)));
  cancel->set_sensitive(m.cancelEnabled());
  cancel->signal_clicked().connect([this] { run(model_->close()); });
  actions->pack_start(*cancel, false, false);
  if (auto label = m.submitLabel()) {
    submit_ = filledButton(*label);
    submit_->set_sensitive(!m.busy());
    submit_->signal_clicked().connect([this] { onSubmit(); });
    actions->pack_start(*submit_, false, false);
  }
  return actions;
}

// Handles Escape here because `authDialog` turns off the layer's own Escape handling. The model
// picks one of three outcomes, and the key counts as handled in all of them, even when closing is
// refused, so that no outer widget reacts to it.
bool AuthView::on_key_press_event(GdkEventKey *event) {
  if (event->keyval != GDK_KEY_Escape) {
    return Gtk::Box::on_key_press_event(event);
  }
  switch (model_->outsideCloseRequested()) {
    case OutsideClose::Refuse:
      break;
    case OutsideClose::AskCancelPairing: {
      const AppLocalizations &t = model_->l10n();
      // The values are passed as parameters because those are copied into the coroutine's frame,
      // while captures would vanish with the temporary lambda at the first suspension.
      run([](AuthView *view, std::weak_ptr<int> life, std::string text, std::string button,
             std::string title) -> Task<void> {
        const bool cancel = co_await confirmAction(*view, text, button, title);
        // The view may have been destroyed while the question was open, so `life` is tested after
        // the wait and before `view` is used again.
        if (cancel && !life.expired()) {
          co_await view->model().close();
        }
      }(this, life_, std::string(t(msg::kAuthCancelPairingText)), std::string(t(msg::kAuthCancelSignIn)),
                          std::string(t(msg::kAuthCancelPairingTitle))));
      break;
    }
    case OutsideClose::Close:
      model_->dismiss();
      break;
  }
  return true;
}

// Hosts an `AuthView` and finishes when its layer has closed, whatever the outcome of the sign-in.
// `place` and `workspace` are captured by reference and must stay valid until then.
Task<void> authDialog(Gtk::Widget &place, Workspace &workspace, bool registering) {
  auto hosted = std::make_shared<Hosted>();
  Completer<void> closed;
  AuthViewModel::Outside outside;
  // The task is completed from the callback given to `closeLater`, not when closing is requested.
  // Completing it earlier would end the coroutine and destroy the view while the layer still holds
  // it. `hosted` is shared so that the callback and this function refer to the same layer record.
  outside.close = [&place, hosted, closed]() mutable {
    closeLater(place, *hosted, [closed]() mutable { closed.complete(); });
  };
  outside.showAuthenticator = [&place, &workspace]() -> Task<void> {
    (void)co_await authenticatorDialog(place, workspace);
  };
  // The dialog owns its view: the view keeps widgets of its own (the fields, the laid-out
  // step), so it must go down as a C++ object while its box still exists, never be taken
  // apart by the toolkit along with the dialog's card.
  auto view = std::make_unique<AuthView>(workspace, registering, std::move(outside));
  quvo::ui::ModalOptions options;
  options.dismissOnOutsideClick = false;
  options.escapeDismisses = false;
  options.fillWindowWhenSmall = true;
  options.maxWidth = 420;
  options.margin = 12;
  options.initialFocus = view->firstField();
  // When no layer could be shown, the function ends here, the view is freed by its owner and
  // `opened()` is not called.
  if (!showModal(place, *view, options, *hosted)) {
    co_return;
  }
  // The model is told that it is open only after the layer exists, so what it starts then has a
  // visible view to report to.
  view->model().opened();
  // The wait also keeps `view` and `hosted` alive, as they live in this coroutine's frame; both
  // are released once it resumes and returns.
  co_await closed;
}

}  // namespace quvo::app
