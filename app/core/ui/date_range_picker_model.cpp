/*
 * Derives the grid, the range and its wording on request from a few stored days: one or two picked
 * days, a focus day and the month shown. After construction, picks and moves go through setFocus,
 * which clamps the day to the bounds and makes the month follow it. While only one day is picked,
 * result() already gives a one-day range, which the grid and the summary both use.
 */
#include "app/core/ui/date_range_picker_model.hpp"

#include <algorithm>

#include "app/core/l10n.hpp"
#include "app/core/ui/history_messages.hpp"

namespace quvo::app {

// A today before earliest is raised to earliest, since std::clamp needs a lower bound that is not
// above the upper one.
DateRangePickerModel::DateRangePickerModel(LocalDate earliest, LocalDate today,
                                           std::optional<DateRange> initial, bool arabic)
    : earliest_(earliest), today_(std::max(today, earliest)), arabic_(arabic) {
  if (initial) {
    LocalDate first = std::clamp(initial->first, earliest_, today_);
    LocalDate last = std::clamp(initial->last, earliest_, today_);
    if (last < first) {
      std::swap(first, last);
    }
    first_ = first;
    last_ = last;
  }
  focus_ = last_.value_or(today_);
  month_ = focus_.firstOfMonth();
}

std::string DateRangePickerModel::monthTitle() const { return quvo::app::monthTitle(month_, arabic_); }

std::array<std::string, 7> DateRangePickerModel::weekdayNames() const {
  std::array<std::string, 7> names;
  for (int column = 0; column < 7; ++column) {
    names[static_cast<std::size_t>(column)] = weekdayName((firstWeekday() + column) % 7, arabic_);
  }
  return names;
}

DateRangePickerModel::Grid DateRangePickerModel::grid() const {
  Grid cells;
  // Cells to fill before the 1st. With weeks starting on Saturday (6), a month starting on Monday
  // (1) gives (1 - 6 + 7) % 7 = 2; the added 7 keeps the remainder from going negative. At most 6
  // + 31 = 37 of the 42 cells are needed.
  const int lead = (month_.weekday() - firstWeekday() + 7) % 7;
  LocalDate day = month_.plusDays(-lead);
  const std::optional<DateRange> range = result();
  for (Cell &cell : cells) {
    cell.date = day;
    cell.inMonth = day.year == month_.year && day.month == month_.month;
    cell.enabled = allowed(day);
    if (range) {
      cell.inRange = day >= range->first && day <= range->last;
      cell.rangeStart = day == range->first;
      cell.rangeEnd = day == range->last;
    }
    cell.focused = day == focus_;
    cell.today = day == today_;
    day = day.plusDays(1);
  }
  return cells;
}

void DateRangePickerModel::setFocus(const LocalDate &day) {
  focus_ = std::clamp(day, earliest_, today_);
  month_ = focus_.firstOfMonth();
}

// With earliest at 25 February, going back from 20 March passes the month check, and the clamp in
// setFocus then lands on the 25th.
void DateRangePickerModel::previousMonth() {
  if (canGoBack()) {
    setFocus(focus_.plusMonths(-1));
  }
}

void DateRangePickerModel::nextMonth() {
  if (canGoForward()) {
    setFocus(focus_.plusMonths(1));
  }
}

void DateRangePickerModel::moveFocus(int days) { setFocus(focus_.plusDays(days)); }

void DateRangePickerModel::moveFocusMonths(int months) { setFocus(focus_.plusMonths(months)); }

void DateRangePickerModel::focusWeekEdge(bool end) {
  const int column = (focus_.weekday() - firstWeekday() + 7) % 7;
  setFocus(focus_.plusDays(end ? 6 - column : -column));
}

void DateRangePickerModel::pick(const LocalDate &day) {
  if (!allowed(day)) {
    return;
  }
  // Picking the 9th, the 5th and the 12th gives the 9th alone, then 5 to 9, then the 12th alone.
  if (!first_ || last_) {
    first_ = day;
    last_.reset();
  } else if (day < *first_) {
    // The old first day has to move to last_ before it is overwritten.
    last_ = first_;
    first_ = day;
  } else {
    last_ = day;
  }
  setFocus(day);
}

std::optional<DateRange> DateRangePickerModel::result() const {
  if (!first_) {
    return std::nullopt;
  }
  return DateRange{*first_, last_.value_or(*first_)};
}

std::string DateRangePickerModel::summary() const {
  const std::optional<DateRange> range = result();
  if (!range) {
    return std::string(l10nFor(arabic_).text(msg::kPickFirstDay));
  }
  std::string text = shortDate(range->first, arabic_) + " – " + shortDate(range->last, arabic_);
  if (!last_) {
    text += " · ";
    text += l10nFor(arabic_).text(msg::kPickLastDay);
  }
  return text;
}

}  // namespace quvo::app
