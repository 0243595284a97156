/*
 * Shows pages of history rows in a panel and keeps the widgets in step with a
 * HistoryExplorerModel. Control handlers leave the list alone and call the model, whose listener
 * schedules an idle update. update() then re-reads the state, writes it to the lasting controls,
 * and rebuilds the dates part and the list from nothing. writing_ marks the stretch where the code
 * itself sets the controls, so that their signals are not taken for user input. The model must
 * exist before the controls are filled, and it is closed when the panel closes and again on
 * destruction.
 */
#include "app/core/ui/pages/history_explorer.hpp"

#include <algorithm>

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "app/core/api.hpp"
#include "app/core/l10n.hpp"
#include "app/core/ui/history_messages.hpp"
#include "app/core/ui/pages/avatar.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/date_range_picker.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/error_state.hpp"
#include "app/core/ui/pages/focus_keeper.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/pages/tool_panel.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

// The earliest day the date picker offers.
constexpr LocalDate kEarliestDay{2020, 1, 1};

// The -1 leaves the width to the parent while the height stays at one pixel; a bare box paints
// nothing, so the colour has to come from the style class.
Gtk::Widget *divider() {
  auto *line = Gtk::manage(new Gtk::Box());
  line->get_style_context()->add_class("quvo-divider");
  line->set_size_request(-1, 1);
  return line;
}

}  // namespace

// Missing callbacks are filled in first, because outside is then moved into the model. The
// controls follow, and only after them the subscription and the first update(), which touches them
// all. The three action buttons are made here but handed to the panel, hence pointers instead of
// direct members.
HistoryExplorer::HistoryExplorer(bool arabic, bool audit, HistoryExplorerModel::Outside outside)
    // As wide and high as the panel may be: a page of 30 rows uses the room.
    : DialogBody({HistoryExplorerModel::kMaxWidth, HistoryExplorerModel::kMaxHeight, false}, 0),
      newer_(Gtk::manage(new Gtk::Button())),
      older_(Gtk::manage(new Gtk::Button())),
      export_(Gtk::manage(new Gtk::Button())) {
  if (!outside.chooseDates) {
    outside.chooseDates = [this, arabic](std::optional<DateRange> current) {
      // Read at each call, so a panel left open overnight offers the new day as well.
      const LocalDate today = LocalDate::fromMs(quvo::async::systemTimers().wallMs());
      return chooseDateRange(*this, kEarliestDay, today, current, arabic);
    };
  }
  if (!outside.notice) {
    outside.notice = [this](std::string text) { showNotice(*this, text); };
  }
  model_ = std::make_unique<HistoryExplorerModel>(arabic, audit, std::move(outside));
  const AppLocalizations &l10n = l10nFor(arabic);

  // The rows must fit the width, as there is no sideways scrolling; in height the panel may grow
  // with its content before the scrollbar is needed.
  scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_vexpand(true);
  column_.set_border_width(24);
  scroller_.add(column_);
  pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

  search_.set_name("explorer-search");
  const std::string searchLabel = model_->searchLabel();
  search_.set_placeholder_text(searchLabel);
  search_.get_accessible()->set_name(searchLabel);
  search_.set_max_length(static_cast<int>(HistoryExplorerModel::kSearchMaxLength));
  search_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
  search_.set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_SECONDARY);
  search_.set_icon_tooltip_text(std::string(l10n(msg::kSearch)), Gtk::ENTRY_ICON_SECONDARY);
  search_.signal_changed().connect([this] {
    // The set_text() in update() fires this signal too, and without the check the model would be
    // handed its own value back as typing.
    if (!writing_) {
      model_->setSearchText(search_.get_text());
    }
  });
  search_.signal_activate().connect([this] { async::spawn(model_->apply()); });
  search_.signal_icon_release().connect([this](Gtk::EntryIconPosition position, const GdkEventButton *) {
    if (position == Gtk::ENTRY_ICON_SECONDARY) {
      async::spawn(model_->apply());
    }
  });
  column_.pack_start(search_, Gtk::PACK_SHRINK);

  filters_.pack_start(dates_, Gtk::PACK_SHRINK);
  // The short word is both the end of the widget's name and the value given to setStatus(), and
  // update() compares status() with the same words. The three must stay equal: "closed" gives the
  // name explorer-chip-closed, whatever its label says.
  if (model_->showsStatusChips()) {
    const std::pair<Gtk::ToggleButton *, std::pair<const char *, const Message *>> chips[] = {
        {&chipAll_, {"all", &msg::kChipAll}},
        {&chipActive_, {"active", &msg::kChipActive}},
        {&chipClosed_, {"closed", &msg::kChipFinished}}};
    for (const auto &[chip, what] : chips) {
      chip->set_label(std::string(l10n(*what.second)));
      chip->set_name(std::string("explorer-chip-") + what.first);
      chip->get_style_context()->add_class("quvo-chip");
      // A copy for the handler, which lives on after the table and its loop variables are gone.
      const std::string value = what.first;
      chip->signal_toggled().connect([this, value] {
        if (!writing_) {
          // Choosing the chip already chosen applies again; the update puts the marks back.
          async::spawn(model_->setStatus(value));
          // GTK has already flipped the button by now. A status that stays the same may bring no
          // notice from the model, so the update is asked for here too.
          schedule();
        }
      });
      filters_.pack_start(*chip, Gtk::PACK_SHRINK);
    }
  }
  column_.pack_start(filters_, Gtk::PACK_SHRINK);
  column_.pack_start(list_, Gtk::PACK_SHRINK);

  newer_->set_name("explorer-newer");
  older_->set_name("explorer-older");
  export_->set_name("explorer-export");
  newer_->set_label(std::string(l10n(msg::kNewer)));
  older_->set_label(std::string(l10n(msg::kOlder)));
  export_->set_label(std::string(l10n(msg::kExport)));
  newer_->signal_clicked().connect([this] { async::spawn(model_->newer()); });
  older_->signal_clicked().connect([this] { async::spawn(model_->older()); });
  export_->signal_clicked().connect([this] { async::spawn(model_->exportPage()); });
  export_->get_style_context()->add_class("quvo-filled");

  // Subscribing alone shows nothing until the model next changes, so update() is called once by
  // hand to fill the dates and the list.
  subscription_ = model_->addListener([this] { schedule(); });
  show_all();
  update();
}

// The order matters: a waiting update would run on a panel that is half gone, and a notice sent
// while the model closes would schedule a new one. Both paths are cut before close().
HistoryExplorer::~HistoryExplorer() {
  pending_.cancel();
  subscription_.reset();
  model_->close();
}

// Leaves the date picker and the notice callback empty, so the constructor puts in its own.
HistoryExplorer *HistoryExplorer::open(Gtk::Widget &place, Api &api, bool arabic, bool audit,
                                       SaveLocalFile save) {
  HistoryExplorerModel::Outside outside;
  outside.request = HistoryExplorerModel::requestThrough(api);
  outside.save = std::move(save);
  return open(place, arabic, audit, std::move(outside));
}

// The first fetch starts only once the panel stands. When it cannot be opened, no container has
// taken the explorer, so it is deleted by hand and the caller gets null with no request begun.
HistoryExplorer *HistoryExplorer::open(Gtk::Widget &place, bool arabic, bool audit,
                                       HistoryExplorerModel::Outside outside) {
  auto *explorer = Gtk::manage(new HistoryExplorer(arabic, audit, std::move(outside)));
  ToolPanel::Options options;
  options.maxWidth = HistoryExplorerModel::kMaxWidth;
  options.maxHeight = HistoryExplorerModel::kMaxHeight;
  options.initialFocus = &explorer->search_;
  // Closes the model with the panel instead of waiting for the destructor, which calls close() as
  // well; close() must therefore bear being called twice.
  options.onClosed = [explorer] { explorer->model_->close(); };
  if (ToolPanel::open(place, explorer->model_->title(), *explorer, explorer->actions(),
                      std::move(options)) == nullptr) {
    delete explorer;
    return nullptr;
  }
  async::spawn(explorer->model_->fetch());
  return explorer;
}

void HistoryExplorer::schedule() { pending_.schedule(); }

// Works in three stages: note the focus if a load is about to disable its control, write the
// model's state to the widgets, then give the focus back once the load is over.
void HistoryExplorer::update() {
  pending_.cancel();
  HistoryExplorerModel &m = *model_;
  const bool enabled = m.controlsEnabled();
  auto *window = dynamic_cast<Gtk::Window *>(get_toplevel());
  // The action buttons sit in the panel around this widget, so the focus is searched from the
  // parent down. During construction there is no parent yet and the widget itself serves.
  Gtk::Widget *panel = get_parent() ? get_parent() : this;
  Gtk::Widget *focus = window ? window->get_focus() : nullptr;
  if (m.loading() && focus && focus->is_ancestor(*panel) && focus->get_name().rfind("explorer-", 0) == 0) {
    // The fetch disables this control: note it before the focus goes.
    focusBeforeLoading_ = focus->get_name();
  }
  writing_ = true;
  // Written only when it differs, so an update in the middle of typing leaves the cursor and the
  // selection where they are.
  if (search_.get_text() != m.searchText()) {
    search_.set_text(m.searchText());
  }
  search_.set_sensitive(enabled);
  // With the status "active" this gives off, on, off, which also undoes the flip GTK made when the
  // user pressed a chip.
  chipAll_.set_active(m.status() == "all");
  chipActive_.set_active(m.status() == "active");
  chipClosed_.set_active(m.status() == "closed");
  writing_ = false;
  for (Gtk::ToggleButton *chip : {&chipAll_, &chipActive_, &chipClosed_}) {
    chip->set_sensitive(enabled);
  }
  newer_->set_sensitive(m.newerEnabled());
  older_->set_sensitive(m.olderEnabled());
  export_->set_sensitive(m.exportEnabled());
  // Both are rebuilt before the focus is returned, since the noted name may belong to one of the
  // new dates buttons.
  fillDates();
  fillList();
  // Clearing the name below makes this run once per load. It starts as "explorer-search", so the
  // first load leads to the search field. In the constructor there is no window yet and the name
  // is kept for later.
  if (!m.loading() && !focusBeforeLoading_.empty() && window) {
    focus = window->get_focus();
    // The first page arrived while the close button stood in for the still disabled search
    // field; later, only a focus that was lost is given back.
    const bool lost = focus == nullptr || !focus->is_sensitive() || !focus->is_ancestor(*panel) ||
                      (firstLoad_ && !focus->is_ancestor(*this));
    // The noted control may no longer exist: after the range is cleared there is no
    // "explorer-remove-dates", and the search field takes the focus instead.
    if (lost && !FocusKeeper::focusNamed(*panel, focusBeforeLoading_)) {
      FocusKeeper::focusNamed(*panel, "explorer-search");
    }
    focusBeforeLoading_.clear();
    firstLoad_ = false;
  }
}

// Rebuilds the dates part in one of two forms: a single button without a range, or the range's
// label joined to a remove button. Both call the main button "explorer-dates", so a focus noted in
// one form is found again in the other.
void HistoryExplorer::fillDates() {
  HistoryExplorerModel &m = *model_;
  const AppLocalizations &l10n = l10nFor(m.arabic());
  // Asked before the children are destroyed; afterwards the box has no focus child to tell of.
  const bool hadFocus = dates_.get_focus_child() != nullptr;
  quvo::ui::destroyChildren(dates_);
  Gtk::Widget *focusable = nullptr;
  if (std::optional<std::string> label = m.rangeLabel()) {
    auto *chip = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    chip->get_style_context()->add_class("linked");
    auto *open = Gtk::manage(new Gtk::Button(*label));
    open->set_name("explorer-dates");
    open->get_style_context()->add_class("quvo-chip");
    open->signal_clicked().connect([this] { async::spawn(model_->chooseDates()); });
    auto *remove = Gtk::manage(new Gtk::Button());
    remove->set_name("explorer-remove-dates");
    remove->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    remove->get_style_context()->add_class("quvo-chip");
    const std::string removeText(l10n(msg::kRemoveDates));
    remove->set_tooltip_text(removeText);
    remove->get_accessible()->set_name(removeText);
    remove->signal_clicked().connect([this] { async::spawn(model_->clearRange()); });
    for (Gtk::Button *b : {open, remove}) {
      b->set_sensitive(m.controlsEnabled());
      chip->pack_start(*b, Gtk::PACK_SHRINK);
    }
    dates_.pack_start(*chip, Gtk::PACK_SHRINK);
    focusable = open;
  } else {
    auto *button = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kDates))));
    button->set_name("explorer-dates");
    button->set_image_from_icon_name("x-office-calendar-symbolic", Gtk::ICON_SIZE_BUTTON);
    button->set_always_show_image(true);
    button->get_style_context()->add_class("quvo-outlined");
    button->set_sensitive(m.controlsEnabled());
    button->signal_clicked().connect([this] { async::spawn(model_->chooseDates()); });
    dates_.pack_start(*button, Gtk::PACK_SHRINK);
    focusable = button;
  }
  dates_.show_all();
  // During a load the new button is disabled and cannot take the keyboard; update() then returns
  // it by name when the load ends. Focus that was on the remove button also comes to the main one.
  if (hadFocus && focusable->get_sensitive()) {
    focusable->grab_focus();
  }
}

// Tests loading first, then the error, then emptiness, so "nothing found" appears only when no
// load is running and none has failed. The error state's retry fetches again through the model.
void HistoryExplorer::fillList() {
  HistoryExplorerModel &m = *model_;
  const AppLocalizations &l10n = l10nFor(m.arabic());
  quvo::ui::destroyChildren(list_);
  if (m.loading()) {
    list_.pack_start(*Gtk::manage(new LoadingState()), Gtk::PACK_SHRINK);
  } else if (m.error()) {
    list_.pack_start(*Gtk::manage(new ErrorState(*m.error(), {},
                                                 [this] { async::spawn(model_->fetch()); })),
                     Gtk::PACK_SHRINK);
  } else if (m.rows().empty()) {
    list_.pack_start(*Gtk::manage(new EmptyState("edit-find-symbolic",
                                                 std::string(l10n(msg::kNothingFound)),
                                                 std::string(l10n(msg::kNothingFoundText)))),
                     Gtk::PACK_SHRINK);
  } else {
    // Dividers go between rows, not around them: three rows get two, a single row gets none.
    bool first = true;
    for (const HistoryRow &row : m.shownRows()) {
      if (!first) {
        list_.pack_start(*divider(), Gtk::PACK_SHRINK);
      }
      first = false;
      ListRow::Parts parts;
      parts.title = row.title;
      parts.subtitle = row.subtitle;
      if (row.avatar) {
        parts.leading = Gtk::manage(new Avatar(row.title));
        parts.status = Gtk::manage(new StatusPill(row.status, false, row.tone));
      } else {
        Gtk::Label *when = makeLabel(row.status, TextRole::BodySmall);
        when->get_style_context()->add_class("quvo-muted");
        when->set_line_wrap(false);
        parts.status = when;
      }
      list_.pack_start(*Gtk::manage(new ListRow(std::move(parts))), Gtk::PACK_SHRINK);
    }
  }
  // New widgets start hidden in GTK 3, so each rebuild has to show them.
  list_.show_all();
}

}  // namespace quvo::app
