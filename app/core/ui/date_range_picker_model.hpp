#pragma once
// The state of our date-range picker: a month grid between the earliest allowed day and today,
// a keyboard focus day, and the range being picked. The first day picked starts a range, the
// next one ends it (the two are put in order); picking again starts afresh. A range of one
// day is a single pick confirmed as it stands.

#include <array>
#include <optional>
#include <string>

#include "app/core/ui/date_range.hpp"

namespace quvo::app {

class DateRangePickerModel {
 public:
  struct Cell {
    LocalDate date;
    bool inMonth = false;
    bool enabled = false;
    bool inRange = false;
    bool rangeStart = false;
    bool rangeEnd = false;
    bool focused = false;
    bool today = false;
  };
  static constexpr int kWeeks = 6;
  using Grid = std::array<Cell, kWeeks * 7>;

  // Days before `earliest` and after `today` cannot be picked; `initial` is the range shown
  // first (it is clamped into those bounds).
  DateRangePickerModel(LocalDate earliest, LocalDate today, std::optional<DateRange> initial,
                       bool arabic);

  [[nodiscard]] const LocalDate &earliest() const { return earliest_; }
  [[nodiscard]] const LocalDate &today() const { return today_; }
  [[nodiscard]] const LocalDate &focus() const { return focus_; }
  // The first day of the month shown.
  [[nodiscard]] const LocalDate &month() const { return month_; }
  [[nodiscard]] std::string monthTitle() const;
  // The weekday of the grid's first column (0 Sunday; Saturday in Arabic).
  [[nodiscard]] int firstWeekday() const { return arabic_ ? 6 : 0; }
  // The seven column headings, in grid order.
  [[nodiscard]] std::array<std::string, 7> weekdayNames() const;
  [[nodiscard]] Grid grid() const;

  [[nodiscard]] bool canGoBack() const { return month_ > earliest_.firstOfMonth(); }
  [[nodiscard]] bool canGoForward() const { return month_ < today_.firstOfMonth(); }
  void previousMonth();
  void nextMonth();
  // Moves the keyboard focus by days (arrows: 1 and 7), kept within the bounds; the month
  // shown follows it.
  void moveFocus(int days);
  // Moves the focus by months (Page Up and Page Down).
  void moveFocusMonths(int months);
  // The first or last allowed day of the focused week (Home and End).
  void focusWeekEdge(bool end);

  // Picks a day (a click, or Enter and Space on the focused day); days out of bounds do nothing.
  void pick(const LocalDate &day);
  [[nodiscard]] bool allowed(const LocalDate &day) const {
    return day >= earliest_ && day <= today_;
  }

  // The range as it would be confirmed now, or none before the first pick.
  [[nodiscard]] std::optional<DateRange> result() const;
  // The range in words ("5 Mar 2024 – 9 Mar 2024"), or the hint to pick a first day.
  [[nodiscard]] std::string summary() const;

 private:
  void setFocus(const LocalDate &day);

  LocalDate earliest_;
  LocalDate today_;
  bool arabic_;
  LocalDate focus_;
  LocalDate month_;
  std::optional<LocalDate> first_;
  std::optional<LocalDate> last_;
};

}  // namespace quvo::app
