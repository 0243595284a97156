/*
 * Puts the settings on screen and turns presses into calls on the page model. A model change
 * schedules an update, which reads the model again and writes into the widgets already there; a
 * change of language builds the whole page anew instead. The account group lies between the two:
 * it is refilled when a text key of its content changes. Handlers that may run late test a weak
 * copy of `life_`, which the destructor drops first, and `writing_` marks values set by the page
 * itself, so they are not taken for the user's choices. The server dialog is a coroutine with a
 * model of its own, while the about dialog is a window the page owns.
 */
#include "app/shell/pages/settings_page_view.hpp"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "app/account/authenticator_view.hpp"
#include "app/core/core_messages.hpp"
#include "app/core/l10n.hpp"
#include "app/core/licence_registry.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/avatar.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/dialog_body.hpp"
#include "app/core/ui/pages/focus_keeper.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/ltr_text.hpp"
#include "app/core/ui/pages/page_body.hpp"
#include "app/core/ui/pages/page_heading.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/part_messages.hpp"
#include "app/core/ui/text_direction.hpp"
#include "app/session_screen/connection_details.hpp"
#include "app/shell/pages/settings_page_messages.hpp"
#include "platform/ui/gtk/gtk_url_launcher.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

using quvo::async::Completer;
using quvo::async::Task;

// The appearance card's padding: a choice has the card's width less this on each side.
constexpr int kCardPadding = 20;

// Makes a new image on each call, because a GTK widget can have only one parent and every door row
// needs its own.
Gtk::Widget *forwardMark() {
  auto *mark = Gtk::manage(new Gtk::Image());
  mark->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
  return mark;
}

// One segmented choice: radio buttons drawn as joined segments, so the arrow keys move
// between them and a screen reader hears a group of choices.
void segments(Gtk::Box &box, const std::string &name,
              std::initializer_list<Gtk::RadioButton *> buttons) {
  box.get_style_context()->add_class("quvo-segmented");
  box.get_accessible()->set_name(name);
  // Starts empty: the first set_group() creates the group and leaves it in this variable, and the
  // later buttons join it. Without the shared variable each button would be a group of its own and
  // several could be on at once.
  Gtk::RadioButton::Group group;
  for (Gtk::RadioButton *button : buttons) {
    button->set_group(group);
    // Drops the round indicator and draws a plain button; the one-of-many behaviour of the radio
    // group stays.
    button->set_mode(false);
    box.pack_start(*button, Gtk::PACK_SHRINK);
  }
}

}  // namespace

// Fills in the dialog, browser and notice callbacks that the caller left empty, then makes the
// model, which takes `outside` over for good. The callbacks have to be complete before that move,
// and the model has to exist before build(), which reads it throughout.
SettingsPage::SettingsPage(Workspace &workspace, SettingsPageModel::Outside outside,
                           std::function<Gtk::Widget *()> permissionsCard) {
  set_orientation(Gtk::ORIENTATION_VERTICAL);
  // Weak, so that the callbacks do not keep the token alive themselves; it expires as soon as the
  // destructor resets `life_`.
  std::weak_ptr<int> life = life_;
  if (!outside.openAuthenticator) {
    outside.openAuthenticator = [this, life, &workspace]() -> Task<bool> {
      if (life.expired()) {
        co_return false;
      }
      co_return co_await authenticatorDialog(*this, workspace);
    };
  }
  if (!outside.launchUrl) {
    outside.launchUrl = [this, life](std::string url) -> Task<bool> {
      if (life.expired()) {
        co_return false;
      }
      // Made at the first launch, not in the constructor: until the page sits in a window,
      // get_toplevel() gives no Gtk::Window and the cast yields null. Later launches use the same
      // launcher.
      if (!launcher_) {
        launcher_ = std::make_unique<quvo::ui::GtkUrlLauncher>(
            dynamic_cast<Gtk::Window *>(get_toplevel()));
      }
      co_return co_await launcher_->launch(std::move(url));
    };
  }
  if (!outside.notice) {
    outside.notice = [this, life](std::string text) {
      if (!life.expired()) {
        showNotice(*this, text);
      }
    };
  }
  model_ = std::make_unique<SettingsPageModel>(workspace, std::move(outside));
  permissionsCard_ = std::move(permissionsCard);
  focusMemory_ = std::make_unique<FocusMemory>(*this);
  body_ = Gtk::manage(new PageBody(SettingsPageModel::kMaxWidth));
  body_->set_vexpand(true);
  body_->column().set_spacing(16);
  pack_start(*body_, true, true);
  build();
  modelSubscription_ = model_->addListener([this] { scheduleUpdate(); });
  // show_all() also shows the account box when nobody is signed in; the update() after it hides
  // the box again, so the two keep this order.
  show_all();
  update();
}

// Throws away the column's widgets and makes them again in the current language. The member
// pointers to the radio buttons, the choice rows and the address label dangle from
// destroyChildren() until buildChoices() and buildServer() set them, so nothing may read them in
// between; relayout() and update() come last for that reason.
void SettingsPage::build() {
  FocusKeeper keep(*this);
  quvo::ui::destroyChildren(body_->column());
  // Recorded before the update() at the end, which compares it with the workspace: with the old
  // value still here, update() would call build() again without end.
  builtArabic_ = model_->workspace().arabic();
  accountKey_.clear();
  const AppLocalizations &l10n = model_->l10n();
  body_->append(*Gtk::manage(new PageHeading(std::string(l10n(msg::kSettingsTitle)))));
  account_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  body_->append(*account_);
  body_->append(*buildChoices());
  // Called on every build, since the previous card was destroyed with the column. The function
  // must therefore make a new widget each time, and may return null for no card.
  if (permissionsCard_) {
    if (Gtk::Widget *card = permissionsCard_()) {
      body_->append(*card);
    }
  }
  body_->append(*buildServer());
  body_->append(*buildAbout());
  body_->column().show_all();
  // The new choice rows start out horizontal, so a width that is already known is applied now and
  // does not wait for the next resize.
  if (availableWidth() > 0) {
    relayout(availableWidth());
  }
  update();
}

// The token goes first, so that idle callbacks still queued find it expired; then the pending
// update and the model's listener are dropped, while the members they use still exist.
SettingsPage::~SettingsPage() {
  life_.reset();
  pendingUpdate_.cancel();
  modelSubscription_.reset();
}

void SettingsPage::scheduleUpdate() { pendingUpdate_.schedule(); }

// Brings the widgets in line with the model. It may be called directly or from the idle turn, and
// cancels a pending turn because this run does its work. On a change of language it leaves
// everything to build(), which ends in an update() of its own with the languages equal.
void SettingsPage::update() {
  pendingUpdate_.cancel();
  SettingsPageModel &m = *model_;
  if (builtArabic_ != m.workspace().arabic()) {
    build();
    return;
  }
  // set_active() emits "toggled" at once, and the handlers would send the model's own value back
  // to it as a new choice. In a radio group, switching off the active button has no effect until
  // another goes on: from "system" to "dark" the first two calls change nothing, and the third
  // turns dark on and system off.
  writing_ = true;
  const std::string appearance = m.appearance();
  system_->set_active(appearance == "system");
  light_->set_active(appearance == "light");
  dark_->set_active(appearance == "dark");
  arabic_->set_active(m.arabic());
  english_->set_active(!m.arabic());
  writing_ = false;
  serverAddress_->set_text(m.serverAddress());
  fillAccount();
  // The shell may have moved this page between trees (a theme or language switch).
  focusMemory_->restoreIfLost();
}

// Joins what the account row shows and the door titles into one key, a line for each: an account
// with two doors gives six lines (name, email, role, the sign-out flag and two titles). Without an
// account the key is empty. An unchanged key leaves the widgets alone.
void SettingsPage::fillAccount() {
  SettingsPageModel &m = *model_;
  const std::optional<SettingsPageModel::AccountRow> account = m.account();
  const std::vector<SettingsPageModel::DoorRow> doors = m.doors();
  // Rebuilt only when what it shows changed, so the keyboard keeps its place.
  std::string key;
  if (account) {
    key = account->name + "\n" + account->email + "\n" + account->role + "\n" +
          (account->signOutEnabled ? "1" : "0");
    for (const auto &door : doors) {
      key += "\n" + door.title;
    }
  }
  // Set before the early return, because a show_all() may have made the box visible although the
  // key is the same.
  account_->set_visible(account.has_value());
  // The key alone is not enough: the box must also hold children exactly when there is an account.
  // A box just made by build() is empty, so with an account it is filled, and without one it is
  // left as it is.
  if (key == accountKey_ && !account_->get_children().empty() == account.has_value()) {
    return;
  }
  accountKey_ = key;
  FocusKeeper keep(*account_);
  quvo::ui::destroyChildren(*account_);
  if (!account) {
    return;
  }
  const AppLocalizations &l10n = m.l10n();
  auto *group = Gtk::manage(new RowGroup());
  ListRow::Parts parts;
  parts.leading = Gtk::manage(new Avatar(account->name));
  parts.title = account->name;
  auto *email = Gtk::manage(new LtrText(account->email, TextRole::BodySmall));
  email->get_style_context()->add_class("quvo-muted");
  parts.subtitleContent = email;
  parts.status = Gtk::manage(new StatusPill(account->role, false, QuvoTone::Neutral));
  auto *signOut = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kSettingsSignOut))));
  signOut->set_name("sign-out");
  signOut->get_style_context()->add_class("quvo-outlined");
  signOut->set_sensitive(account->signOutEnabled);
  signOut->signal_clicked().connect([this] { async::spawn(model_->signOut()); });
  parts.trailing = signOut;
  parts.breakpoint = SettingsPageModel::kRowBreakpoint;
  group->append(*Gtk::manage(new ListRow(std::move(parts))));
  for (const SettingsPageModel::DoorRow &door : doors) {
    ListRow::Parts row;
    row.title = door.title;
    row.subtitle = door.line;
    row.trailing = forwardMark();
    row.keepTrailing = true;
    row.breakpoint = SettingsPageModel::kRowBreakpoint;
    // Copied out of the row, since `doors` is a local that is gone by the time of a tap.
    const SettingsPageModel::Door which = door.door;
    row.onTap = [this, which] {
      // After the tap: the dialog may rebuild this row.
      Glib::signal_idle().connect_once([this, which, life = std::weak_ptr<int>(life_)] {
        if (!life.expired()) {
          model_->open(which);
        }
      });
    };
    group->append(*Gtk::manage(new ListRow(std::move(row))));
  }
  account_->pack_start(*group, false, false);
  account_->show_all();
}

// Makes the appearance and language rows in four steps: the radio buttons, their labels and
// groups, the current values, and last the handlers. The rows and buttons are kept in members, so
// that update() and relayout() can change them in place.
Gtk::Widget *SettingsPage::buildChoices() {
  const AppLocalizations &l10n = model_->l10n();
  auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  choiceAppearance_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  choiceLanguage_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
  const std::pair<Gtk::RadioButton **, const char *> radios[] = {
      {&system_, "theme-system"}, {&light_, "theme-light"}, {&dark_, "theme-dark"},
      {&arabic_, "language-ar"},   {&english_, "language-en"}};
  // Has to run before `choices` is set up: that table copies the button pointers themselves, which
  // would still be null or point to destroyed buttons.
  for (const auto &[radio, name] : radios) {
    *radio = Gtk::manage(new Gtk::RadioButton());
    (*radio)->set_name(name);
  }
  struct Choice {
    Gtk::Box *row;
    const Message *label;
    std::initializer_list<std::pair<Gtk::RadioButton *, const Message *>> options;
  };
  const Choice choices[] = {
      {choiceAppearance_,
       &msg::kAppearance,
       {{system_, &msg::kThemeSystem}, {light_, &msg::kThemeLight}, {dark_, &msg::kThemeDark}}},
      {choiceLanguage_,
       &msg::kLanguage,
       {{arabic_, &msg::kLanguageArabic}, {english_, &msg::kLanguageEnglish}}},
  };
  for (const Choice &choice : choices) {
    const std::string name(l10n(*choice.label));
    Gtk::Label *label = makeLabel(name, TextRole::TitleSmall);
    label->set_valign(Gtk::ALIGN_CENTER);
    auto *group = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    std::vector<Gtk::RadioButton *> buttons;
    for (const auto &[button, text] : choice.options) {
      button->set_label(std::string(l10n(*text)));
      buttons.push_back(button);
    }
    // segments() takes an initializer list, whose length is fixed when compiling, so each size is
    // written out. Only three and two are covered: a choice with four options would take the else
    // branch and show its first two.
    if (buttons.size() == 3) {
      segments(*group, name, {buttons[0], buttons[1], buttons[2]});
    } else {
      segments(*group, name, {buttons[0], buttons[1]});
    }
    group->set_halign(Gtk::ALIGN_START);
    choice.row->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    choice.row->pack_start(*group, Gtk::PACK_SHRINK);
    column->pack_start(*choice.row, Gtk::PACK_SHRINK);
  }
  // The language names read the same in both languages; each keeps its own direction.
  arabic_->set_direction(Gtk::TEXT_DIR_RTL);
  english_->set_direction(Gtk::TEXT_DIR_LTR);
  // Joining a group changes which button is on, so the current values are written after segments()
  // and not when the buttons are made.
  writing_ = true;
  system_->set_active(model_->appearance() == "system");
  light_->set_active(model_->appearance() == "light");
  dark_->set_active(model_->appearance() == "dark");
  arabic_->set_active(model_->arabic());
  english_->set_active(!model_->arabic());
  writing_ = false;
  const std::pair<Gtk::RadioButton *, const char *> themes[] = {
      {system_, "system"}, {light_, "light"}, {dark_, "dark"}};
  for (const auto &[button, value] : themes) {
    const std::string chosen = value;
    // "toggled" comes from both the button going off and the one going on. The get_active() test
    // lets only the latter through, so going from "system" to "light" sends a single call, with
    // "light".
    button->signal_toggled().connect([this, button = button, chosen] {
      if (!writing_ && button->get_active()) {
        async::spawn(model_->chooseAppearance(chosen));
      }
    });
  }
  for (const auto &[button, isArabic] : {std::pair{arabic_, true}, std::pair{english_, false}}) {
    button->signal_toggled().connect([this, button = button, isArabic = isArabic] {
      if (!writing_ && button->get_active()) {
        // The whole window is rebuilt in the new language: not from inside this handler.
        Glib::signal_idle().connect_once([this, isArabic, life = std::weak_ptr<int>(life_)] {
          if (!life.expired()) {
            async::spawn(model_->chooseLanguage(isArabic));
          }
        });
      }
    });
  }
  return Gtk::manage(new Pane(*column, kCardPadding));
}

// Keeps the address label in a member: update() writes a new address into it, and the row itself
// needs no rebuild.
Gtk::Widget *SettingsPage::buildServer() {
  const AppLocalizations &l10n = model_->l10n();
  ListRow::Parts parts;
  parts.title = std::string(l10n(msg::kServer));
  serverAddress_ = Gtk::manage(new LtrText(model_->serverAddress(), TextRole::BodySmall));
  serverAddress_->get_style_context()->add_class("quvo-muted");
  serverAddress_->set_selectable(true);
  parts.subtitleContent = serverAddress_;
  auto *change = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kChange))));
  change->set_name("server-change");
  change->signal_clicked().connect([this] { async::spawn(serverDialog()); });
  parts.trailing = change;
  parts.keepTrailing = true;
  parts.breakpoint = SettingsPageModel::kRowBreakpoint;
  return Gtk::manage(new RowGroup({Gtk::manage(new ListRow(std::move(parts)))}));
}

Gtk::Widget *SettingsPage::buildAbout() {
  const AppLocalizations &l10n = model_->l10n();
  auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  column->pack_start(*makeLabel(std::string(l10n(msg::kAppTitle)), TextRole::TitleMedium),
                     Gtk::PACK_SHRINK);
  Gtk::Label *version =
      makeLabel(l10n.format(msg::kVersion, {leftToRight(ConnectionDetails::kBuild)}), TextRole::BodySmall);
  version->get_style_context()->add_class("quvo-muted");
  column->pack_start(*version, Gtk::PACK_SHRINK);
  auto *links = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  auto *privacy = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kPrivacy))));
  privacy->signal_clicked().connect(
      [this] { async::spawn(model_->openPage(SettingsPageModel::Legal::Privacy)); });
  auto *terms = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kTermsOfUse))));
  terms->signal_clicked().connect(
      [this] { async::spawn(model_->openPage(SettingsPageModel::Legal::Terms)); });
  auto *about = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kAboutAndLicenses))));
  about->signal_clicked().connect([this] { showAbout(); });
  privacy->set_name("privacy");
  terms->set_name("terms");
  about->set_name("about");
  for (Gtk::Button *button : {privacy, terms, about}) {
    links->pack_start(*button, Gtk::PACK_SHRINK);
  }
  column->pack_start(*links, Gtk::PACK_SHRINK);
  return Gtk::manage(new Pane(*column, kCardPadding));
}

// Puts label and choice side by side when the card's inner width reaches 460, and stacks them
// below that. At 532 the content is 500, less 40 of padding is 460: beside. At 531 it is 459:
// stacked. At 600 the larger deduction leaves 536 and then 496, so the step there does not bring
// the stacking back.
void SettingsPage::relayout(int width) {
  const int content = std::min(width, SettingsPageModel::kMaxWidth) - (width < 600 ? 32 : 64);
  const bool beside = SettingsPageModel::choiceBeside(content - 2 * kCardPadding);
  // A width may arrive before buildChoices() has run. Both rows are made together, so testing one
  // is enough.
  if (choiceAppearance_ == nullptr) {
    return;
  }
  for (Gtk::Box *row : {choiceAppearance_, choiceLanguage_}) {
    row->set_orientation(beside ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
    row->set_spacing(beside ? 16 : 8);
  }
}

// Shows the dialog and waits on `closed`, which Cancel, a successful save and a dismissal
// complete. Without an overlay around the page it finishes at once and shows nothing. The dialog's
// model is shared, because the entry's handler, the listener and a save still running each hold
// it.
Task<void> SettingsPage::serverDialog() {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return;
  }
  Workspace &workspace = model_->workspace();
  auto dialog = std::make_shared<ServerDialogModel>(workspace);
  const AppLocalizations &l10n = l10nFor(workspace.arabic());
  Completer<void> closed;

  // The content is 470 wide; the body adds its 24 of padding on each side.
  auto *box = Gtk::manage(new DialogBody({ServerDialogModel::kWidth + 48}, 16));
  auto *heading = makeLabel(std::string(l10n(msg::kChangeServer)), TextRole::HeadlineSmall);
  heading->get_accessible()->set_role(Atk::ROLE_HEADING);
  box->pack_start(*heading, false, false);

  auto *content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  auto *caption = makeLabel(std::string(l10n(msg::kServerAddress)), TextRole::LabelLarge);
  content->pack_start(*caption, false, false);
  auto *entry = Gtk::manage(new Gtk::Entry());
  entry->set_text(dialog->text());
  // Addresses read left to right in either language.
  entry->set_direction(Gtk::TEXT_DIR_LTR);
  entry->set_input_purpose(Gtk::INPUT_PURPOSE_URL);
  entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  entry->get_accessible()->set_name(std::string(l10n(msg::kServerAddress)));
  caption->set_mnemonic_widget(*entry);
  entry->signal_changed().connect([entry, dialog] { dialog->setText(entry->get_text()); });
  content->pack_start(*entry, false, false);
  auto *warning = makeLabel(std::string(l10n(msg::kServerWarning)), TextRole::BodySmall);
  warning->get_style_context()->add_class("quvo-muted");
  content->pack_start(*warning, false, false);
  auto *scroller = Gtk::manage(new Gtk::ScrolledWindow());
  // No sideways scrolling, and the scroller asks for the full height of its content, so a bar
  // appears only when the window is too short.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->add(*content);
  box->pack_start(*scroller, true, true);
  // Outside the scrolling part, which would measure the wrapped failure text as one line.
  auto *error = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->pack_start(*error, false, false);

  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  auto *cancel = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kServerCancel))));
  auto *save = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kServerSave))));
  save->get_style_context()->add_class("quvo-filled");
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*save, false, false);
  box->pack_start(*actions, false, false);
  box->show_all();

  ui::ModalOptions options;
  // The same 518 as the body was given above; the two have to change together.
  options.maxWidth = ServerDialogModel::kWidth + 48;
  options.fillWindowWhenSmall = true;
  options.initialFocus = entry;
  // Covers a dismissal that does not go through `close`; without it the wait below would never end
  // and the listener would stay.
  options.onDismissed = [closed]() mutable { closed.complete(); };
  ui::ModalLayer &layer = overlay->showModal(*box, std::move(options));
  auto close = [overlay, &layer, closed]() mutable {
    overlay->closeModal(layer);
    closed.complete();
  };
  cancel->signal_clicked().connect(close);
  // The inner coroutine gets the model and `close` as parameters, which are copied into its frame.
  // As captures they would live in the temporary lambda, which is gone at the end of the statement
  // while the save is still waiting.
  auto submit = [dialog, close]() mutable {
    // Every press sends one call; the button is never disabled.
    async::spawn([](std::shared_ptr<ServerDialogModel> dialog, decltype(close) close) -> Task<void> {
      if (co_await dialog->save()) {
        close();
      }
    }(dialog, close));
  };
  save->signal_clicked().connect(submit);
  entry->signal_activate().connect(submit);
  auto subscription = std::make_shared<quvo::ui::Subscription>(
      dialog->addListener([dialog, error, closed] {
        // A save can report after the dialog has closed, and `error` is a plain pointer to a box
        // that may have gone with it.
        if (closed.done()) {
          return;
        }
        // Emptied on every change, so a second failure replaces the first, and a cleared failure
        // leaves no old notice behind.
        quvo::ui::destroyChildren(*error);
        if (dialog->error()) {
          error->pack_start(*Gtk::manage(new InlineNotice(*dialog->error(), true)), false, false);
          error->show_all();
        }
      }));
  // Nothing after this wait reads the page, which may be gone by then.
  co_await closed;
  // The listener holds the model and the model holds the listener; dropping the subscription
  // breaks that circle, so the model can be freed.
  subscription->reset();
}

// Opens the dialog and returns at once; `about_` keeps it alive until its response. A second call
// replaces, and so destroys, a dialog still open.
void SettingsPage::showAbout() {
  const AppLocalizations &l10n = model_->l10n();
  about_ = std::make_unique<Gtk::AboutDialog>();
  about_->set_program_name(std::string(l10n(msg::kAppTitle)));
  about_->set_version(ConnectionDetails::kBuild);
  about_->set_comments(std::string(l10n(msg::kAboutComments)));
  about_->set_logo_icon_name("com.ostrel.quvoRemote");
  about_->set_copyright(std::string(l10n(msg::kMakerName)));
  std::string licences;
  // Each entry gives its package name, a blank line and its text, with a blank line between
  // entries: two entries read name, text, name, text. The texts are loaded on each opening.
  for (const LicenceRegistry::Entry &entry : LicenceRegistry::entries()) {
    if (!licences.empty()) {
      licences += "\n\n";
    }
    licences += entry.packageName + "\n\n" + entry.loadText();
  }
  about_->set_license(licences);
  about_->set_wrap_license(true);
  about_->set_modal(true);
  // Outside a window get_toplevel() returns a widget that is no Gtk::Window, so the cast gives
  // null and the dialog opens without a parent.
  if (auto *window = dynamic_cast<Gtk::Window *>(get_toplevel()); window && window->get_realized()) {
    about_->set_transient_for(*window);
  }
  about_->signal_response().connect([this](int) {
    // Closed from its own button: let the dialog finish its handler before it goes.
    Glib::signal_idle().connect_once([this, life = std::weak_ptr<int>(life_)] {
      if (!life.expired()) {
        about_.reset();
      }
    });
  });
  about_->present();
}

}  // namespace quvo::app
