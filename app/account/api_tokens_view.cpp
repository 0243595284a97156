/*
 * Draws two token screens as GTK widgets and forwards user input to their models, which hold the
 * state. Control runs in a loop: a signal handler calls the model, the model notifies its
 * listener, the listener schedules `pending_`, and `update()` redraws from the model. Model work
 * that takes time runs as a spawned coroutine whose outcome comes back through that same loop. In
 * the creation dialog, `finish_` carries the user's answer out to the awaiting `newTokenDialog`,
 * which closes the model and then the layer.
 */
#include "app/account/api_tokens_view.hpp"

#include <algorithm>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/account/api_tokens_messages.hpp"
#include "app/account/auth_view.hpp"
#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/copy_button.hpp"
#include "app/core/ui/pages/copyable_text.hpp"
#include "app/core/ui/pages/dialog_body.hpp"
#include "app/core/ui/pages/focus_keeper.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/ltr_text.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/tool_panel.hpp"
#include "platform/ui/gtk/gtk_text_clipboard.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;

Gtk::Label *small(const std::string &text) {
  Gtk::Label *label = makeLabel(text, TextRole::BodySmall);
  label->get_style_context()->add_class("quvo-muted");
  return label;
}

}  // namespace

// ---- the panel ----

ApiTokensDialog::ApiTokensDialog(Workspace &workspace, ApiTokensModel::Outside outside)
    : DialogBody({ApiTokensModel::kMaxWidth, ApiTokensModel::kMaxHeight, false}, 0),
      workspace_(workspace),
      create_(Gtk::manage(new Gtk::Button())) {
  // The missing callbacks are filled in before `outside` is moved into the model below; after that
  // move they could no longer be set here. Both lambdas capture `this` because the dialogs they
  // open are placed relative to the panel, so they are usable just as long as the panel lives.
  if (!outside.confirm) {
    outside.confirm = [this](std::string title, std::string body, std::string confirm) {
      // The argument order differs on purpose: the model passes title, body, confirm, while
      // `confirmAction` takes body, confirm, title. All three are strings, so a mix-up would still
      // compile.
      return confirmAction(*this, std::move(body), std::move(confirm), std::move(title), true);
    };
  }
  if (!outside.openNewToken) {
    outside.openNewToken = [this](std::vector<std::string> scopes) {
      return newTokenDialog(*this, workspace_, std::move(scopes));
    };
  }
  model_ = std::make_unique<ApiTokensModel>(workspace, std::move(outside));
  const AppLocalizations &l10n = l10nFor(model_->arabic());

  auto *scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The scroller asks for the height of its content, so a short list gives a short panel, and the
  // vertical bar appears once the height allowed is smaller than the content.
  scroller->set_propagate_natural_height(true);
  scroller->set_vexpand(true);
  column_.set_border_width(24);
  column_.pack_start(*makeLabel(std::string(l10n(msg::kTokensIntro)), TextRole::BodyMedium), false,
                     false);
  column_.pack_start(errorBox_, false, false);
  column_.pack_start(list_, false, false);
  scroller->add(column_);
  pack_start(*scroller, true, true);

  create_->set_label(std::string(l10n(msg::kCreateAToken)));
  create_->get_style_context()->add_class("quvo-filled");
  create_->signal_clicked().connect([this] { async::spawn(model_->create()); });
  // Notifications go through `schedule()` rather than straight to `update()`, so the widgets are
  // not torn down inside whatever model call sent the notification.
  subscription_ = model_->addListener([this] { schedule(); });
  show_all();
  // The first drawing is done by hand, since nothing has notified yet. `listKey_` is still empty
  // and a computed key never is, so this call also fills the list.
  update();
}

ApiTokensDialog::~ApiTokensDialog() {
  // The pending redraw and the subscription go first, so that nothing `close()` might notify can
  // reach a panel that is being destroyed. The model itself is freed later, with the members.
  pending_.cancel();
  subscription_.reset();
  model_->close();
}

ApiTokensDialog *ApiTokensDialog::open(Gtk::Widget &place, Workspace &workspace) {
  auto *panel = Gtk::manage(new ApiTokensDialog(workspace));
  ToolPanel::Options options;
  options.maxWidth = ApiTokensModel::kMaxWidth;
  options.maxHeight = ApiTokensModel::kMaxHeight;
  // Closing the tool panel closes the model at once, without waiting for the panel widget to be
  // destroyed. The destructor calls `close()` as well, so the model has to accept being closed
  // twice.
  options.onClosed = [panel] { panel->model_->close(); };
  const std::string title(l10nFor(workspace.arabic()).text(msg::kTokensTitle));
  if (ToolPanel::open(place, title, *panel, {panel->create_}, std::move(options)) == nullptr) {
    // No container took the panel over on this path, so it has to be deleted here. `load()` has
    // not been spawned yet, so no task started here refers to the deleted panel.
    delete panel;
    return nullptr;
  }
  async::spawn(panel->model_->load());
  return panel;
}

void ApiTokensDialog::schedule() { pending_.schedule(); }

// Redraws from the model in two parts. The button state and the error box are refreshed on each
// call, while the list is rebuilt just when its key has changed. The pending redraw is cancelled
// first because this call already shows the current state.
void ApiTokensDialog::update() {
  pending_.cancel();
  ApiTokensModel &m = *model_;
  const AppLocalizations &l10n = l10nFor(m.arabic());
  create_->set_sensitive(m.createEnabled());

  // The keeper is created before the old children are destroyed, because afterwards the widget
  // that held the focus would be gone. The rebuilt button gets the same name, "retry", as the one
  // it replaces.
  FocusKeeper keepError(errorBox_);
  quvo::ui::destroyChildren(errorBox_);
  if (m.error()) {
    Gtk::Widget *retry = nullptr;
    if (m.canRetry()) {
      auto *button = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kTokensTryAgain))));
      button->set_name("retry");
      button->get_style_context()->add_class("quvo-outlined");
      button->signal_clicked().connect([this] { async::spawn(model_->load()); });
      retry = button;
    }
    errorBox_.pack_start(*Gtk::manage(new InlineNotice(*m.error(), true, std::nullopt, retry)),
                         false, false);
    errorBox_.show_all();
  }
  // The box is hidden when it has no error because the `show_all()` in the constructor shows it
  // even when empty, and a visible empty child would still cost the column its 16 pixels of
  // spacing.
  errorBox_.set_visible(m.error().has_value());

  const std::vector<TokenRow> rows = m.rows();
  // The key sums up what the list shows, so equal keys mean that no rebuild is needed. Loaded
  // tokens with no rows and no work running give "list0"; the same state while busy gives "list1",
  // which rebuilds the rows with their delete buttons disabled. Loaded tokens win over an error,
  // so a later failure leaves the rows in place under the error box.
  std::string key = m.tokens() ? "list" : (m.error() ? "error" : "loading");
  key += m.busy() ? "1" : "0";
  for (const TokenRow &row : rows) {
    key += "\n" + row.id + "\n" + row.name + "\n" + row.scopes + "\n" + row.dates;
  }
  // Leaving here keeps the existing row widgets, and with them the scroll position and focus. The
  // error box above has already been refreshed by now.
  if (key == listKey_) {
    return;
  }
  listKey_ = key;
  FocusKeeper keepList(list_);
  quvo::ui::destroyChildren(list_);
  // Without tokens there are two cases: still loading shows the loading state, and a failed load
  // leaves the list empty because the error box already tells the user. An empty but loaded list
  // gets its own text below.
  if (!m.tokens()) {
    if (!m.error()) {
      list_.pack_start(*Gtk::manage(new LoadingState()), false, false);
    }
  } else if (rows.empty()) {
    list_.pack_start(*makeLabel(std::string(l10n(msg::kNoTokens)), TextRole::BodyMedium), false,
                     false);
  } else {
    auto *group = Gtk::manage(new RowGroup());
    for (const TokenRow &row : rows) {
      ListRow::Parts parts;
      parts.title = row.name;
      auto *lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
      auto *prefix = Gtk::manage(new LtrText(row.prefix, TextRole::BodySmall));
      prefix->get_style_context()->add_class("quvo-muted");
      lines->pack_start(*prefix, false, false);
      if (!row.scopes.empty()) {
        lines->pack_start(*small(row.scopes), false, false);
      }
      lines->pack_start(*small(row.dates), false, false);
      parts.subtitleContent = lines;
      auto *remove = Gtk::manage(new Gtk::Button());
      // The row id makes the name distinct for each token and stable across rebuilds, so the same
      // button can be found again in the new widgets.
      remove->set_name("delete-" + row.id);
      remove->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
      const std::string deleteText(l10n(msg::kDeleteToken));
      remove->set_tooltip_text(deleteText);
      // The button has just an icon, so its accessible name adds the token's name; otherwise a
      // screen reader would announce the same words on all rows.
      remove->get_accessible()->set_name(deleteText + " " + row.name);
      remove->set_sensitive(!m.busy());
      // The record is copied into the handler because `rows` is local to this call and no longer
      // exists when the button is clicked.
      const json record = row.record;
      remove->signal_clicked().connect([this, record] { async::spawn(model_->deleteToken(record)); });
      parts.trailing = remove;
      group->append(*Gtk::manage(new ListRow(std::move(parts))));
    }
    list_.pack_start(*group, false, false);
  }
  // GTK 3 widgets start out hidden, so the newly built children need showing after each rebuild.
  list_.show_all();
}

// ---- the creation dialog ----

namespace {

// The dialog's widgets: the form, then the token once it exists.
class NewTokenView : public DialogBody {
 public:
  // Builds the form once; later changes go through `update()`, and the finished token replaces the
  // form in `showToken()`. `finish` gets false from Cancel or Escape and true from the Done
  // button, which exists only after a token has been made.
  NewTokenView(std::shared_ptr<NewTokenModel> model, std::function<void(bool)> finish)
      : DialogBody({NewTokenModel::kWidth}, 16),
        model_(std::move(model)),
        finish_(std::move(finish)),
        clipboard_(std::make_unique<quvo::ui::GtkTextClipboard>()) {
    const AppLocalizations &l10n = l10nFor(model_->arabic());
    title_ = makeLabel(model_->title(), TextRole::HeadlineSmall);
    title_->get_accessible()->set_role(Atk::ROLE_HEADING);
    pack_start(*title_, false, false);
    pack_start(content_, false, false);

    // The form.
    auto *caption = makeLabel(std::string(l10n(msg::kWhatIsItFor)), TextRole::LabelLarge);
    caption->set_mnemonic_widget(name_);
    name_.get_accessible()->set_name(std::string(l10n(msg::kWhatIsItFor)));
    name_.set_max_length(static_cast<int>(NewTokenModel::kNameMaxLength));
    name_.signal_changed().connect([this] {
      if (!writing_) {
        model_->setName(name_.get_text());
      }
    });
    name_.signal_activate().connect([this] { create(); });
    form_.pack_start(*caption, false, false);
    form_.pack_start(name_, false, false);
    Gtk::Label *scopesHeading = makeLabel(std::string(l10n(msg::kWhatItCanRead)), TextRole::TitleSmall);
    scopesHeading->get_accessible()->set_role(Atk::ROLE_HEADING);
    scopesHeading->set_margin_top(8);
    form_.pack_start(*scopesHeading, false, false);
    // One check box is made per offered scope, in the order of `offered()`. The handler keeps its
    // own copy of the scope, since the loop variable does not outlast the constructor.
    for (const std::string &scope : model_->offered()) {
      auto *check = Gtk::manage(new Gtk::CheckButton(scopeLabel(scope, model_->arabic())));
      check->signal_toggled().connect([this, check, scope] {
        if (!writing_) {
          model_->setTicked(scope, check->get_active());
        }
      });
      // `update()` pairs `checks_[i]` with `offered()[i]`, so this order and count must stay in
      // step with the model's list.
      checks_.push_back(check);
      form_.pack_start(*check, false, false);
    }
    auto *daysCaption = makeLabel(std::string(l10n(msg::kWorksFor)), TextRole::LabelLarge);
    daysCaption->set_margin_top(8);
    daysCaption->set_mnemonic_widget(days_);
    form_.pack_start(*daysCaption, false, false);
    for (int days : NewTokenModel::kDays) {
      // The number of days serves as the entry's id in decimal text, which the change handler
      // turns back with `std::stoi`. A period of 7 days, for example, would have the id "7" and
      // return to the model as 7.
      days_.append(std::to_string(days), NewTokenModel::daysLabel(days, model_->arabic()));
    }
    // The initial choice is set before the change handler is connected, so it is not reported to
    // the model as an edit.
    days_.set_active_id(std::to_string(model_->days()));
    days_.get_accessible()->set_name(std::string(l10n(msg::kWorksFor)));
    days_.set_halign(Gtk::ALIGN_START);
    days_.signal_changed().connect([this] {
      if (!writing_) {
        model_->setDays(std::stoi(days_.get_active_id()));
      }
    });
    form_.pack_start(days_, false, false);
    form_.pack_start(error_, false, false);
    content_.pack_start(form_, false, false);

    actions_.set_halign(Gtk::ALIGN_END);
    cancel_.set_label(std::string(l10n(msg::kTokenCancel)));
    cancel_.signal_clicked().connect([this] { finish_(false); });
    create_.get_style_context()->add_class("quvo-filled");
    create_.signal_clicked().connect([this] { create(); });
    actions_.pack_start(cancel_, false, false);
    actions_.pack_start(create_, false, false);
    pack_start(actions_, false, false);

    // Escape leaves only while no token is shown and nothing is saving.
    signal_key_press_event().connect(
        [this](GdkEventKey *event) {
          // The handler is connected to run before the widget's default one. Escape returns true
          // even when `closable()` refuses, so the key stops here and cannot close anything
          // further out; other keys return false and are handled as usual.
          if (event->keyval == GDK_KEY_Escape) {
            if (model_->closable()) {
              finish_(false);
            }
            return true;
          }
          return false;
        },
        false);
    subscription_ = model_->addListener([this] { pending_.schedule(); });
    show_all();
    update();
  }

  ~NewTokenView() override {
    // The scheduled redraw and the listener both hold `this`, so they are stopped before the
    // members they use are destroyed. A creation still running is unaffected, as it holds the
    // model itself.
    pending_.cancel();
    subscription_.reset();
  }

  [[nodiscard]] Gtk::Entry &nameEntry() { return name_; }

 private:
  // Starts the creation without waiting for it. The model is passed as a coroutine parameter,
  // which is copied into the coroutine's frame and so keeps the model alive until `create()` ends,
  // even if the view is gone. A lambda capture would not do, because the temporary lambda dies at
  // the end of this statement. The result is dropped since the outcome shows up through the
  // listener.
  void create() {
    async::spawn([](std::shared_ptr<NewTokenModel> model) -> Task<void> {
      (void)co_await model->create();
    }(model_));
  }

  void update() {
    pending_.cancel();
    NewTokenModel &m = *model_;
    title_->set_text(m.title());
    // The token is checked first: once it exists the form has been taken out, and nothing below
    // applies any more.
    if (m.token()) {
      showToken();
      return;
    }
    // `set_active()` emits the toggled signal at once, so `writing_` is raised to stop the model's
    // own values from being sent back to it as user edits.
    writing_ = true;
    const bool saving = m.saving();
    name_.set_sensitive(!saving);
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      checks_[i]->set_active(m.ticked(m.offered()[i]));
      checks_[i]->set_sensitive(!saving);
    }
    days_.set_sensitive(!saving);
    writing_ = false;
    cancel_.set_sensitive(!saving);
    create_.set_sensitive(!saving);
    // This catches the change from saving to not saving. A successful creation has left through
    // the token branch, so just the failure gets here, and `name_` has been made sensitive above,
    // which it needs to be to take focus.
    if (wasSaving_ && !saving) {
      // Back from a failed creation: the keyboard returns to the form saving had disabled.
      name_.grab_focus();
    }
    wasSaving_ = saving;
    create_.set_label(m.createLabel());
    quvo::ui::destroyChildren(error_);
    if (m.error()) {
      error_.pack_start(*Gtk::manage(new InlineNotice(*m.error(), true)), false, false);
      error_.show_all();
    }
  }

  // Swaps the form for the token and its two buttons. This happens once: later updates return at
  // the flag, since a second pass would pack another copy under the first.
  void showToken() {
    if (tokenShown_) {
      return;
    }
    tokenShown_ = true;
    const AppLocalizations &l10n = l10nFor(model_->arabic());
    // The form and its buttons are this view's own members: taken out, not destroyed.
    content_.remove(form_);
    actions_.remove(cancel_);
    actions_.remove(create_);
    auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->pack_start(*Gtk::manage(new InlineNotice(std::string(l10n(msg::kShownOnce)), false,
                                                     QuvoTone::Warning)),
                       false, false);
    CopyableText::Options options;
    options.direction = Gtk::TEXT_DIR_LTR;
    options.role = TextRole::TitleSmall;
    auto *token = Gtk::manage(new CopyableText(*model_->token(), options));
    token->set_line_wrap(true);
    // A token need not contain spaces, so wrapping at words could leave one line wider than the
    // dialog. Wrapping at characters lets it break anywhere.
    token->set_line_wrap_mode(Pango::WRAP_CHAR);
    column->pack_start(*token, false, false);
    auto *copy = Gtk::manage(new CopyButton(*model_->token(), std::string(l10n(msg::kCopyKey)),
                                            *clipboard_, quvo::async::systemTimers()));
    copy->set_halign(Gtk::ALIGN_START);
    column->pack_start(*copy, false, false);
    content_.pack_start(*column, false, false);
    auto *done = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kTokenDone))));
    done->get_style_context()->add_class("quvo-filled");
    done->signal_clicked().connect([this] { finish_(true); });
    actions_.pack_start(*done, false, false);
    show_all();
    // The widgets that could hold the focus were removed with the form, so the keyboard is given a
    // new place, on the copy button rather than on Done.
    copy->grab_focus();
  }

  // Shared with `newTokenDialog` and with a running creation, either of which may still need the
  // model after this view is gone.
  std::shared_ptr<NewTokenModel> model_;
  std::function<void(bool)> finish_;
  std::unique_ptr<quvo::ui::TextClipboard> clipboard_;
  Gtk::Label *title_ = nullptr;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 8};
  Gtk::Entry name_;
  std::vector<Gtk::CheckButton *> checks_;
  Gtk::ComboBoxText days_;
  Gtk::Box error_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button cancel_;
  Gtk::Button create_;
  bool writing_ = false;
  bool tokenShown_ = false;
  bool wasSaving_ = false;
  quvo::ui::Subscription subscription_;
  // Declared last, so it is destroyed first, while the members its `update()` callback uses still
  // exist.
  IdleUpdate pending_{[this] { update(); }};
};

}  // namespace

// Resolves when the view answers through `finish`, or at once with false when `place` has no
// overlay. `place` and `workspace` are held by reference across the wait, so the caller has to
// keep both alive until the task ends.
Task<bool> newTokenDialog(Gtk::Widget &place, Workspace &workspace, std::vector<std::string> scopes) {
  auto *overlay = ui::WindowOverlay::find(place);
  if (overlay == nullptr) {
    co_return false;
  }
  NewTokenModel::Outside outside;
  outside.showAuthDialog = [&place, &workspace]() { return authDialog(place, workspace, false); };
  auto model = std::make_shared<NewTokenModel>(workspace, std::move(scopes), std::move(outside));
  // The view's callback holds a copy of this completer, and completing the copy wakes the
  // `co_await` below.
  Completer<bool> answer;
  auto *view = Gtk::manage(new NewTokenView(model, [answer](bool made) mutable { answer.complete(made); }));
  ui::ModalOptions options;
  options.maxWidth = NewTokenModel::kWidth;
  options.fillWindowWhenSmall = true;
  options.dismissOnOutsideClick = false;
  // The view decides about Escape: not while the token is shown or a creation runs.
  options.escapeDismisses = false;
  options.initialFocus = &view->nameEntry();
  ui::ModalLayer &layer = overlay->showModal(*view, std::move(options));
  const bool made = co_await answer;
  model->close();
  // Not from inside the handler of the button that answered.
  Glib::signal_idle().connect_once([overlay, &layer] { overlay->closeModal(layer); });
  // The answer is returned without waiting for the idle callback, so the layer may still be in
  // place when the caller continues.
  co_return made;
}

}  // namespace quvo::app
