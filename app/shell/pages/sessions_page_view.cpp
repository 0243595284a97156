/*
 * Draws the sessions list as GTK widgets over a toolkit-free model and runs the note dialog on top
 * of it. Model changes schedule an update, which builds the page anew after a language change and
 * otherwise refreshes it in place. Input goes the other way, from widget signals into model
 * setters, and `writing_` keeps the page's own writes to its widgets from coming back as input.
 * Construction has a fixed order: the model first, then the widgets, then the subscription to the
 * model.
 */
#include "app/shell/pages/sessions_page_view.hpp"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/history_messages.hpp"
#include "app/core/ui/pages/avatar.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/dialog_body.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/focus_keeper.hpp"
#include "app/core/ui/pages/history_explorer.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/page_body.hpp"
#include "app/core/ui/pages/page_heading.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/sign_in_required.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/pages/typed_text.hpp"
#include "app/shell/pages/session_note_model.hpp"
#include "app/shell/pages/sessions_page_messages.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;

// Below this width the search field and the chips stand one under the other.
constexpr int kFiltersBesideWidth = 760;
// Lines of the note field.
constexpr int kLineHeight = 24;

// What the list shows, so an update that changes nothing there keeps its widgets (and the
// keyboard focus in them).
std::string listKey(const SessionsPageModel &m, const std::vector<SessionRow> &rows) {
  json key = json::array();
  // The empty state goes in beside the rows, because a list without rows can mean either of two
  // messages and the rows alone could not tell them apart.
  key.push_back(static_cast<int>(m.empty()));
  key.push_back(m.filter());
  for (const SessionRow &row : rows) {
    // A field that buildRow() draws has to be in this array, or a change in that field alone would
    // leave the old row on screen.
    key.push_back(json::array({row.id, row.title, row.subtitle, row.note, row.status,
                               static_cast<int>(row.tone), row.noteAction, row.noteEnabled}));
  }
  // With the default handler dump() throws on text that is not valid UTF-8; `replace` puts a
  // substitute character there, so one odd title cannot stop the list from being drawn.
  return key.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

SessionsPage::SessionsPage(Workspace &workspace, SessionsPageModel::Outside outside,
                           SaveLocalFile save)
    : save_(std::move(save)) {
  set_orientation(Gtk::ORIENTATION_VERTICAL);
  // The export task tests this token before it touches the page; once the destructor has reset
  // `life_`, a call ends without doing anything.
  std::weak_ptr<int> life = life_;
  // An opener passed in by the caller wins; only an empty one gets the page's own version.
  if (!outside.exportText) {
    outside.exportText = [this, life, &workspace](std::string name, std::string text) -> Task<void> {
      if (!life.expired()) {
        co_await exportText(*this, save_, workspace.arabic(), std::move(name), std::move(text));
      }
    };
  }
  if (!outside.openHistory) {
    outside.openHistory = [this, &workspace] {
      HistoryExplorer::open(*this, workspace.api(), workspace.arabic(), false, save_);
    };
  }
  // The model takes `outside` by move, so both defaults above must be in place before this line.
  model_ = std::make_unique<SessionsPageModel>(workspace, std::move(outside));
  focusMemory_ = std::make_unique<FocusMemory>(*this);
  body_ = Gtk::manage(new PageBody(SessionsPageModel::kMaxWidth));
  body_->set_vexpand(true);
  pack_start(*body_, true, true);
  build();
  modelSubscription_ = model_->addListener([this] { scheduleUpdate(); });
  // show_all() also reveals what build() had just hidden, such as the signed-in half for a
  // signed-out user, so update() has to run again after it.
  show_all();
  update();
}

void SessionsPage::build() {
  // Lives to the end of build(), so it spans both the teardown and the making of the new widgets.
  FocusKeeper keep(*this);
  // From here until each is assigned again below, the widget members still point at the destroyed
  // widgets of the former build and must not be used.
  quvo::ui::destroyChildren(body_->column());
  const AppLocalizations &l10n = model_->l10n();
  // Has to be set before the update() at the end: update() compares it with the workspace's
  // language and would otherwise call build() again without end.
  builtArabic_ = model_->workspace().arabic();
  // The list box made below starts empty. With the old key kept, fillList() would find nothing
  // changed and leave it so.
  listKey_.clear();
  signedOut_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  signedIn_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20));
  body_->append(*signedOut_);
  body_->append(*signedIn_);

  auto *buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  if (model_->showSupportRequests()) {
    auto *desk = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kSupportRequests))));
    desk->set_name("support-requests");
    desk->get_style_context()->add_class("quvo-outlined");
    desk->signal_clicked().connect([this] { model_->openSupportDesk(); });
    buttons->pack_start(*desk, false, false);
  }
  export_ = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kSessionsExport))));
  export_->set_name("export");
  export_->get_style_context()->add_class("quvo-outlined");
  export_->signal_clicked().connect([this] { async::spawn(model_->exportSessions()); });
  buttons->pack_start(*export_, false, false);
  signedIn_->pack_start(*Gtk::manage(new PageHeading(std::string(l10n(msg::kSessionsTitle)),
                                                     std::string(l10n(msg::kSessionsSubtitle)),
                                                     buttons)),
                        false, false);

  filters_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  query_ = Gtk::manage(new Gtk::Entry());
  query_->set_name("search");
  const std::string searchText(l10n(msg::kSessionsSearch));
  query_->set_placeholder_text(searchText);
  query_->get_accessible()->set_name(searchText);
  query_->set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_PRIMARY);
  // Only the tooltip is set here; update() decides from the search text whether the clear icon is
  // shown.
  query_->set_icon_tooltip_text(std::string(l10n(msg::kSessionsClearSearch)),
                                Gtk::ENTRY_ICON_SECONDARY);
  writing_ = true;
  query_->set_text(model_->search());
  writing_ = false;
  query_->signal_changed().connect([this] {
    if (!writing_) {
      model_->setSearch(query_->get_text());
    }
  });
  query_->signal_icon_release().connect(
      [this](Gtk::EntryIconPosition position, const GdkEventButton *) {
        if (position == Gtk::ENTRY_ICON_SECONDARY) {
          // Emptying the field emits its changed signal, and that handler passes the empty text on
          // to the model, so no second call is needed.
          query_->set_text("");
        }
      });
  chips_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  filters_->pack_start(*query_, false, false);
  filters_->pack_start(*chips_, false, false);
  signedIn_->pack_start(*filters_, false, false);
  list_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  footer_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  auto *older = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kFindOlderSessions))));
  older->set_name("find-older");
  older->signal_clicked().connect([this] { model_->openHistory(); });
  footer_->pack_start(*older, false, false);
  signedIn_->pack_start(*list_, false, false);
  signedIn_->pack_start(*footer_, false, false);
  body_->column().show_all();
  // A rebuild for a new language does not change the page's width, so the fresh widgets get their
  // arrangement here instead of waiting for a resize.
  if (availableWidth() > 0) {
    relayout(availableWidth());
  }
  update();
}

SessionsPage::~SessionsPage() {
  // Expire the token, drop the waiting update and leave the model's listeners while all members
  // still exist, so that no callback reaches a half-destroyed page.
  life_.reset();
  pendingUpdate_.cancel();
  modelSubscription_.reset();
}

// Putting the work off matters for buttons inside the list: an update run straight from the click
// on the clear button could destroy that button during its own signal.
void SessionsPage::scheduleUpdate() { pendingUpdate_.schedule(); }

void SessionsPage::update() {
  // A direct call does the work of the scheduled one too, so the waiting turn is dropped.
  pendingUpdate_.cancel();
  SessionsPageModel &m = *model_;
  // build() ends with its own update(), which then finds the language equal and does the rest;
  // that is why this branch can return.
  if (builtArabic_ != m.workspace().arabic()) {
    build();
    return;
  }
  const bool signedIn = m.signedIn();
  if (signedIn) {
    // The sign-in prompt exists only while signed out. It is made once, when the box is empty, so
    // further updates in that state leave it and its focus alone.
    quvo::ui::destroyChildren(*signedOut_);
  } else if (signedOut_->get_children().empty()) {
    auto *prompt = Gtk::manage(new SignInRequired(m.workspace().arabic(), [this] {
      model_->authDialog();
    }));
    signedOut_->pack_start(*prompt, true, true);
    signedOut_->show_all();
  }
  signedOut_->set_visible(!signedIn);
  signedIn_->set_visible(signedIn);
  // The hidden half is not refreshed while signed out; the first update after signing in brings it
  // up to date.
  if (!signedIn) {
    return;
  }
  export_->set_sensitive(m.exportEnabled());
  writing_ = true;
  // Writing the text back on every update would move the cursor while the user types, so the field
  // is touched only when the model holds something else.
  if (query_->get_text() != m.search()) {
    query_->set_text(m.search());
  }
  query_->set_icon_from_icon_name(m.search().empty() ? "" : "edit-clear-symbolic",
                                 Gtk::ENTRY_ICON_SECONDARY);
  writing_ = false;
  filters_->set_visible(m.showFilters());
  fillChips();
  fillList();

  footer_->set_visible(m.showFindOlder());
  // The shell may have moved this page between trees (a theme or language switch).
  focusMemory_->restoreIfLost();
}

// Keeps the buttons as long as the chip codes and their order stay the same, and then only moves
// the mark. When "Helped by me" joins the three others, 3 children stand against 4 chips and the
// whole set is made anew. Labels are not compared: they change with the language, and build() then
// starts with an empty box.
void SessionsPage::fillChips() {
  const std::vector<SessionChip> chips = model_->chips();
  std::vector<Gtk::Widget *> children = chips_->get_children();
  bool same = children.size() == chips.size();
  // `same` is tested before the index, so children[i] is read only when both lists have equal
  // length.
  for (std::size_t i = 0; same && i < chips.size(); ++i) {
    same = children[i]->get_name() == chips[i].code;
  }
  if (!same) {
    FocusKeeper keep(*chips_);
    quvo::ui::destroyChildren(*chips_);
    for (const SessionChip &chip : chips) {
      auto *button = Gtk::manage(new Gtk::ToggleButton(chip.label));
      button->set_name(chip.code);
      button->get_style_context()->add_class("quvo-chip");
      // Copied for the handler, because `chips` ends with this method while the button lives on.
      const std::string code = chip.code;
      button->signal_toggled().connect([this, code] {
        if (!writing_) {
          // Pressing the chosen chip keeps it chosen; the update puts the mark back.
          model_->setFilter(code);
          scheduleUpdate();
        }
      });
      chips_->pack_start(*button, false, false);
    }
    chips_->show_all();
    children = chips_->get_children();
  }
  // set_active() emits the toggled signal for each button whose state changes. Without the flag,
  // moving the mark from "All" to "Active" would also report "All" as pressed and could set the
  // filter back.
  writing_ = true;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // The cast holds because only this method fills the box, and only with toggle buttons.
    static_cast<Gtk::ToggleButton *>(children[i])->set_active(chips[i].selected);
  }
  writing_ = false;
}

void SessionsPage::fillList() {
  SessionsPageModel &m = *model_;
  const std::vector<SessionRow> rows = m.rows();
  const std::string key = listKey(m, rows);
  if (key == listKey_) {
    return;
  }
  listKey_ = key;
  // Keep the keyboard on the note button of the same session across the rebuild.
  FocusKeeper keep(*list_);
  quvo::ui::destroyChildren(*list_);
  const AppLocalizations &l10n = m.l10n();
  switch (m.empty()) {
    // Filters are what hides the sessions in this case, so the message comes with a button that
    // clears them; the case below has nothing to clear and gets none.
    case SessionsPageModel::Empty::NothingMatches: {
      auto *clearButton = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kSessionsClear))));
      clearButton->get_style_context()->add_class("quvo-outlined");
      clearButton->signal_clicked().connect([this] { model_->clearFilters(); });
      list_->pack_start(*Gtk::manage(new EmptyState(
                           "edit-find-symbolic", std::string(l10n(msg::kSessionsNothingMatches)),
                           std::string(l10n(msg::kSessionsNothingMatchesText)), clearButton)),
                       false, false);
      break;
    }
    case SessionsPageModel::Empty::NoSessions:
      list_->pack_start(*Gtk::manage(new EmptyState("document-open-recent-symbolic",
                                                   std::string(l10n(msg::kNoSessions)),
                                                   std::string(l10n(msg::kNoSessionsText)))),
                       false, false);
      break;
    case SessionsPageModel::Empty::None: {
      auto *group = Gtk::manage(new RowGroup());
      for (const SessionRow &row : rows) {
        group->append(*buildRow(row));
      }
      list_->pack_start(*group, false, false);
      break;
    }
  }
  list_->show_all();
}

Gtk::Widget *SessionsPage::buildRow(const SessionRow &row) {
  ListRow::Parts parts;
  parts.leading = Gtk::manage(new Avatar(row.title));
  parts.title = row.title;
  parts.subtitle = row.subtitle;
  // Without a note `parts.below` stays unset, so no empty rounded box appears under the row.
  if (!row.note.empty()) {
    auto *box = Gtk::manage(new Gtk::Box());
    box->get_style_context()->add_class("quvo-note-box");
    auto *note = Gtk::manage(new TypedText(row.note, TextRole::BodyMedium));
    note->set_line_wrap(true);
    note->set_selectable(false);
    box->pack_start(*note, true, true);
    parts.below = box;
  }
  parts.status = Gtk::manage(new StatusPill(row.status, false, row.tone));
  if (row.noteAction) {
    auto *button = Gtk::manage(new Gtk::Button(std::string(model_->l10n()(msg::kSessionNote))));
    // Named after the session's id and not its position, so the name stays with the same session
    // when rows move or new ones arrive.
    button->set_name("note-" + row.id);
    button->set_sensitive(row.noteEnabled);
    // The handler needs its own copy: `row` belongs to a vector that is gone once fillList()
    // returns.
    const json record = row.record;
    button->signal_clicked().connect([this, record] { async::spawn(editNote(record)); });
    parts.trailing = button;
  }
  parts.breakpoint = SessionsPageModel::kRowBreakpoint;
  return Gtk::manage(new ListRow(std::move(parts)));
}

void SessionsPage::relayout(int width) {
  // A width can arrive before build() has made the widgets.
  if (query_ == nullptr) {
    return;
  }
  // The page is capped at 960, then 32 or 64 is taken off depending on the uncapped width. A width
  // of 1000 gives 896, so the chips stand beside the search; 800 gives 736, below 760, so they go
  // underneath; 400 gives 368, below 420, so the search also fills the line.
  const int content = std::min(width, SessionsPageModel::kMaxWidth) - (width < 600 ? 32 : 64);
  const bool full = content < SessionsPageModel::kSearchFullBelow;
  // A request of -1 removes the fixed width, which would otherwise keep the field from shrinking
  // below 320.
  query_->set_size_request(full ? -1 : SessionsPageModel::kSearchWidth, -1);
  const bool beside = content >= kFiltersBesideWidth;
  filters_->set_orientation(beside ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  query_->set_halign(full ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
  chips_->set_valign(Gtk::ALIGN_CENTER);
}

// The dialog's handlers share one note model, and the coroutine sleeps on `closed` until Cancel, a
// successful save or a dismissal by the overlay completes it. A window without an overlay gets no
// dialog, and the task ends at once.
Task<void> SessionsPage::editNote(json session) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return;
  }
  Workspace &workspace = model_->workspace();
  auto note = std::make_shared<SessionNoteModel>(workspace, std::move(session));
  const AppLocalizations &l10n = l10nFor(workspace.arabic());
  Completer<void> closed;

  auto *box = Gtk::manage(new DialogBody({SessionNoteModel::kWidth}, 12));
  auto *heading = makeLabel(std::string(l10n(msg::kSessionNote)), TextRole::HeadlineSmall);
  heading->get_accessible()->set_role(Atk::ROLE_HEADING);
  box->pack_start(*heading, false, false);
  auto *hint = makeLabel(std::string(l10n(msg::kNoteHint)), TextRole::BodySmall);
  hint->get_style_context()->add_class("quvo-muted");
  box->pack_start(*hint, false, false);

  auto *caption = makeLabel(std::string(l10n(msg::kWhatDidYouFix)), TextRole::LabelLarge);
  box->pack_start(*caption, false, false);
  auto *field = Gtk::manage(new Gtk::TextView());
  field->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // Tab leaves the field, so the keyboard never gets stuck in it.
  field->set_accepts_tab(false);
  field->set_left_margin(12);
  field->set_right_margin(12);
  field->set_top_margin(10);
  field->set_bottom_margin(10);
  field->get_buffer()->set_text(note->text());
  field->get_accessible()->set_name(std::string(l10n(msg::kWhatDidYouFix)));
  caption->set_mnemonic_widget(*field);
  auto *frame = Gtk::manage(new Gtk::ScrolledWindow());
  frame->get_style_context()->add_class("quvo-text-area");
  frame->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // The 20 is the field's top and bottom margin of 10 each; three lines, for instance, would need
  // 3 * 24 + 20 = 92. Between the minimum and the maximum the frame grows with the text, and
  // beyond that it scrolls.
  frame->set_min_content_height(SessionNoteModel::kMinLines * kLineHeight + 20);
  frame->set_max_content_height(SessionNoteModel::kMaxLines * kLineHeight + 20);
  frame->set_propagate_natural_height(true);
  frame->add(*field);
  field->signal_focus_in_event().connect([frame](GdkEventFocus *) {
    frame->get_style_context()->add_class("quvo-focused");
    // Returning false lets the event go on to other handlers; the frame only changes its look.
    return false;
  });
  field->signal_focus_out_event().connect([frame](GdkEventFocus *) {
    frame->get_style_context()->remove_class("quvo-focused");
    return false;
  });
  // set_text() in the handler below deletes the old text before inserting the new, so the signal
  // fires again in between. Without this flag that inner call would hand the model an empty note.
  auto writing = std::make_shared<bool>(false);
  field->get_buffer()->signal_changed().connect([field, note, writing] {
    if (*writing) {
      return;
    }
    note->setText(field->get_buffer()->get_text());
    if (field->get_buffer()->get_text() != note->text()) {
      // Longer than a note may be: keep what fits.
      *writing = true;
      field->get_buffer()->set_text(note->text());
      *writing = false;
    }
  });
  box->pack_start(*frame, false, false);
  auto *error = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->pack_start(*error, false, false);

  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  auto *cancel = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kNoteCancel))));
  auto *saveButton = Gtk::manage(new Gtk::Button(note->saveLabel()));
  saveButton->get_style_context()->add_class("quvo-filled");
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*saveButton, false, false);
  box->pack_start(*actions, false, false);
  box->show_all();

  ui::ModalOptions options;
  options.maxWidth = SessionNoteModel::kWidth;
  options.fillWindowWhenSmall = true;
  // A click beside the dialog must not throw away what was typed.
  options.dismissOnOutsideClick = false;
  options.initialFocus = field;
  // Covers a close that starts in the overlay; the buttons go through `close` below, which also
  // has to take the layer down itself.
  options.onDismissed = [closed, note]() mutable {
    note->close();
    closed.complete();
  };
  ui::ModalLayer &layer = overlay->showModal(*box, std::move(options));
  auto close = [overlay, &layer, closed, note]() mutable {
    note->close();
    overlay->closeModal(layer);
    closed.complete();
  };
  cancel->signal_clicked().connect(close);
  saveButton->signal_clicked().connect([note, close]() mutable {
    // The note and `close` are passed as parameters, not captured: parameters are copied into the
    // coroutine's frame, while the lambda object itself is gone as soon as this statement ends,
    // long before a save that waits has finished.
    async::spawn([](std::shared_ptr<SessionNoteModel> note, decltype(close) close) -> Task<void> {
      // A failed save leaves the dialog and its text in place, and the listener below shows the
      // error.
      if (co_await note->save()) {
        close();
      }
    }(note, close));
  });
  auto wasSaving = std::make_shared<bool>(false);
  auto subscription = std::make_shared<quvo::ui::Subscription>(
      note->addListener([note, field, cancel, saveButton, error, closed, wasSaving] {
        // A notification can still come after the dialog has closed, when the widgets captured
        // here may no longer exist.
        if (closed.done()) {
          return;
        }
        const bool saving = note->saving();
        // Back from a failed save: the keyboard returns to the note, which saving had disabled.
        const bool backFromSaving = *wasSaving && !saving;
        *wasSaving = saving;
        field->set_sensitive(!saving);
        cancel->set_sensitive(!saving);
        saveButton->set_sensitive(!saving);
        saveButton->set_label(note->saveLabel());
        // Cleared on every notification, so an old error does not stay beside a new attempt and
        // notices never pile up.
        quvo::ui::destroyChildren(*error);
        if (note->error()) {
          error->pack_start(*Gtk::manage(new InlineNotice(*note->error(), true)), false, false);
          error->show_all();
        }
        // Comes after set_sensitive(), because a disabled field cannot take the focus.
        if (backFromSaving) {
          field->grab_focus();
        }
      }));
  co_await closed;
  // The listener holds the note model, and the model holds its listeners; ending the subscription
  // breaks that ring so the model can be freed.
  subscription->reset();
}

}  // namespace quvo::app
