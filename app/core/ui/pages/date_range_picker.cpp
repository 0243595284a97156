/*
 * Runs a modal month grid over a picker model that holds the dates and the rules for them. Month
 * buttons change the model and redraw at once; day clicks and keys change it and queue a later
 * redraw, because redrawing destroys the day button whose handler is running. The opening
 * coroutine waits until Cancel, Use or a dismissal completes one answer, then closes the dialog.
 */
#include "app/core/ui/pages/date_range_picker.hpp"

#include <memory>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/date_range_picker_model.hpp"
#include "app/core/ui/history_messages.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/dialog_body.hpp"
#include "app/core/ui/pages/idle_update.hpp"
#include "app/core/ui/part_messages.hpp"
#include "platform/ui/gtk/destroy_children.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

constexpr int kWidth = 420;

// The dialog's widgets over one picker model; the grid is rebuilt after every change.
class PickerView : public DialogBody {
 public:
  using Finish = std::function<void(std::optional<DateRange>)>;
  // `finish` is called by the Cancel and Use buttons and is how the view reports its result; the
  // view does not close the dialog itself.
  PickerView(DateRangePickerModel model, bool arabic, Finish finish)
      : DialogBody({kWidth}, 12),
        model_(std::move(model)),
        arabic_(arabic),
        finish_(std::move(finish)) {
    const AppLocalizations &l10n = l10nFor(arabic_);
    auto *heading = makeLabel(std::string(l10n(msg::kChooseDates)), TextRole::HeadlineSmall);
    heading->get_accessible()->set_role(Atk::ROLE_HEADING);
    pack_start(*heading, Gtk::PACK_SHRINK);
    summary_ = makeLabel("", TextRole::BodyMedium);
    summary_->get_style_context()->add_class("quvo-muted");
    // The range picked so far is read out as it changes.
    summary_->get_accessible()->set_role(Atk::ROLE_STATUSBAR);
    pack_start(*summary_, Gtk::PACK_SHRINK);

    auto *header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    back_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    forward_.set_image_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
    for (auto [button, text] : {std::pair{&back_, &msg::kPreviousMonth},
                                std::pair{&forward_, &msg::kNextMonth}}) {
      button->set_tooltip_text(std::string(l10n(*text)));
      button->get_accessible()->set_name(std::string(l10n(*text)));
    }
    // The month buttons lie outside the grid, so the rebuild does not destroy the one being
    // pressed. Passing false keeps it from moving the focus to a day, which suits repeated
    // presses.
    back_.signal_clicked().connect([this] {
      model_.previousMonth();
      rebuild(false);
    });
    forward_.signal_clicked().connect([this] {
      model_.nextMonth();
      rebuild(false);
    });
    month_ = makeLabel("", TextRole::TitleMedium);
    month_->set_xalign(0.5F);
    header->pack_start(back_, Gtk::PACK_SHRINK);
    header->pack_start(*month_, Gtk::PACK_EXPAND_WIDGET);
    header->pack_start(forward_, Gtk::PACK_SHRINK);
    pack_start(*header, Gtk::PACK_SHRINK);

    grid_.set_row_spacing(2);
    grid_.set_column_spacing(2);
    grid_.set_halign(Gtk::ALIGN_CENTER);
    pack_start(grid_, Gtk::PACK_SHRINK);

    auto *actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
    cancel_.set_label(std::string(l10n(msg::kCancel)));
    use_.set_label(std::string(l10n(msg::kUseDates)));
    use_.get_style_context()->add_class("quvo-filled");
    cancel_.signal_clicked().connect([this] { finish_(std::nullopt); });
    use_.signal_clicked().connect([this] { finish_(model_.result()); });
    actions->pack_start(cancel_, Gtk::PACK_SHRINK);
    actions->pack_start(use_, Gtk::PACK_SHRINK);
    pack_start(*actions, Gtk::PACK_SHRINK);
    show_all();
    // This first build grabs no focus, as the view is not in a window yet; the caller hands the
    // focused day to the modal layer instead.
    rebuild(false);
  }

  // A queued rebuild captures `this`, so it must not run once the view is going away.
  ~PickerView() override { pending_.cancel(); }

  [[nodiscard]] const DateRangePickerModel &model() const { return model_; }
  [[nodiscard]] Gtk::Widget *focusedDay() const { return focused_; }

 private:
  // Redraws the whole view from the model. `focusDay` is true for the queued run after a day was
  // picked or moved to: the button that had the keyboard is destroyed here, so its replacement
  // must be given the focus.
  void rebuild(bool focusDay) {
    summary_->set_text(model_.summary());
    month_->set_text(model_.monthTitle());
    back_.set_sensitive(model_.canGoBack());
    forward_.set_sensitive(model_.canGoForward());
    // Enabled only while the model offers a result; an empty one would look like a cancel to the
    // caller.
    use_.set_sensitive(model_.result().has_value());
    quvo::ui::destroyChildren(grid_);
    const auto names = model_.weekdayNames();
    for (int column = 0; column < 7; ++column) {
      auto *name = Gtk::manage(new Gtk::Label(names[static_cast<std::size_t>(column)]));
      name->get_style_context()->add_class("quvo-muted");
      applyTextRole(*name, TextRole::LabelMedium);
      grid_.attach(*name, column, 0);
    }
    // The old pointer refers to a button just destroyed. It stays null if no cell is marked as
    // focused.
    focused_ = nullptr;
    const DateRangePickerModel::Grid cells = model_.grid();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const DateRangePickerModel::Cell &cell = cells[i];
      auto *day = Gtk::manage(new Gtk::Button(std::to_string(cell.date.day)));
      auto style = day->get_style_context();
      style->add_class("quvo-day");
      if (!cell.inMonth) {
        style->add_class("quvo-day-other");
      }
      if (cell.today) {
        style->add_class("quvo-day-today");
      }
      if (cell.inRange) {
        // Edge wins over in-range, so the first and last days carry one of these classes, not
        // both.
        style->add_class(cell.rangeStart || cell.rangeEnd ? "quvo-day-edge" : "quvo-day-in-range");
      }
      day->set_sensitive(cell.enabled);
      // Only the focused day is in the Tab order; arrows move between days.
      day->set_can_focus(cell.focused);
      std::string name = longDate(cell.date, arabic_);
      if (cell.today) {
        name += ", ";
        name += l10nFor(arabic_).text(msg::kToday);
      }
      day->get_accessible()->set_name(name);
      // Copied, because `cell` refers into a local grid that is gone by the time a click arrives.
      const LocalDate date = cell.date;
      day->signal_clicked().connect([this, date] {
        model_.pick(date);
        // Not inside the pressed button's own handler: the rebuild replaces it.
        schedule();
      });
      // Passing false connects ahead of the default handler, so a key that onDayKey accepts stops
      // there and GTK does not move the focus with it.
      day->signal_key_press_event().connect(
          [this](GdkEventKey *event) { return onDayKey(event); }, false);
      if (cell.focused) {
        focused_ = day;
      }
      // Row 0 holds the weekday names, so days start one row down: cell 10 goes to column 10 % 7 =
      // 3 and row 10 / 7 + 1 = 2.
      grid_.attach(*day, static_cast<int>(i % 7), static_cast<int>(i / 7) + 1);
    }
    grid_.show_all();
    if (focusDay && focused_) {
      focused_->grab_focus();
    }
  }

  void schedule() { pending_.schedule(); }

  // Moves the model's focused day and queues the redraw. Other keys return false, so GTK still
  // gets Enter, Space and Tab.
  bool onDayKey(GdkEventKey *event) {
    // In Arabic the columns run right to left, so Right means an earlier day: `ahead` is -1 there
    // and Left moves by +1. Up and Down are a week in either layout and need no flip.
    const int ahead = arabic_ ? -1 : 1;
    switch (event->keyval) {
      case GDK_KEY_Left:
      case GDK_KEY_KP_Left:
        model_.moveFocus(-ahead);
        break;
      case GDK_KEY_Right:
      case GDK_KEY_KP_Right:
        model_.moveFocus(ahead);
        break;
      case GDK_KEY_Up:
      case GDK_KEY_KP_Up:
        model_.moveFocus(-7);
        break;
      case GDK_KEY_Down:
      case GDK_KEY_KP_Down:
        model_.moveFocus(7);
        break;
      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up:
        model_.moveFocusMonths(-1);
        break;
      case GDK_KEY_Page_Down:
      case GDK_KEY_KP_Page_Down:
        model_.moveFocusMonths(1);
        break;
      case GDK_KEY_Home:
      case GDK_KEY_KP_Home:
        model_.focusWeekEdge(false);
        break;
      case GDK_KEY_End:
      case GDK_KEY_KP_End:
        model_.focusWeekEdge(true);
        break;
      default:
        return false;
    }
    schedule();
    return true;
  }

  DateRangePickerModel model_;
  bool arabic_;
  Finish finish_;
  Gtk::Label *summary_ = nullptr;
  Gtk::Label *month_ = nullptr;
  Gtk::Button back_;
  Gtk::Button forward_;
  Gtk::Grid grid_;
  Gtk::Button cancel_;
  Gtk::Button use_;
  Gtk::Widget *focused_ = nullptr;
  // Declared last, so it is destroyed before the members that rebuild uses.
  IdleUpdate pending_{[this] { rebuild(true); }};
};

}  // namespace

// `place` is used only before the suspension, so it may go while the dialog is open. The overlay
// is used again afterwards to close the dialog.
quvo::async::Task<std::optional<DateRange>> chooseDateRange(Gtk::Widget &place, LocalDate earliest,
                                                           LocalDate today,
                                                           std::optional<DateRange> initial,
                                                           bool arabic) {
  auto *overlay = ui::WindowOverlay::find(place);
  if (overlay == nullptr) {
    co_return std::nullopt;
  }
  quvo::async::Completer<std::optional<DateRange>> answer;
  auto *view = Gtk::make_managed<PickerView>(
      DateRangePickerModel(earliest, today, initial, arabic), arabic,
      [answer](std::optional<DateRange> picked) mutable { answer.complete(picked); });
  ui::ModalOptions options;
  options.maxWidth = kWidth;
  options.fillWindowWhenSmall = true;
  // Set by the rebuild in the view's constructor. A later rebuild replaces that button, so the
  // pointer serves only for opening.
  options.initialFocus = view->focusedDay();
  // Gives the same empty answer as Cancel, so callers cannot tell the two apart.
  options.onDismissed = [answer]() mutable { answer.complete(std::nullopt); };
  ui::ModalLayer &layer = overlay->showModal(*view, std::move(options));
  std::optional<DateRange> picked = co_await answer;
  overlay->closeModal(layer);
  co_return picked;
}

}  // namespace quvo::app
