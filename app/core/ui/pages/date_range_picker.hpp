#pragma once
// Our date-range picker as an in-window dialog: a month grid between the earliest allowed day
// and today with previous and next month buttons, the range picked so far in words, and
// "Cancel" and "Use these dates". The days answer the keyboard: arrows move a day or a week
// (following the reading direction), Page Up and Page Down a month, Home and End to the ends
// of the week, Enter or Space picks.

#include <optional>

#include <gtkmm/widget.h>

#include "app/core/ui/date_range.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

// Opens the picker over the window that holds `place`; the range picked, or none when the
// dialog was cancelled (or the place sits in no window).
[[nodiscard]] quvo::async::Task<std::optional<DateRange>> chooseDateRange(
    Gtk::Widget &place, LocalDate earliest, LocalDate today, std::optional<DateRange> initial,
    bool arabic);

}  // namespace quvo::app
