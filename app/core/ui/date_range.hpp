#pragma once
// Calendar days in local time: the days a user picks for a range, the milliseconds of their
// local midnights (the bounds a server query takes) and their short labels.
//
// Local time is the C library's, so a test pins it with TZ. A day whose midnight does not
// exist (daylight saving starting at 00:00) begins at the first moment that does.

#include <cstdint>
#include <optional>
#include <string>

namespace quvo::app {

struct LocalDate {
  int year = 2020;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  auto operator<=>(const LocalDate &) const = default;
  bool operator==(const LocalDate &) const = default;

  // The day `msSinceEpoch` falls on in local time.
  [[nodiscard]] static LocalDate fromMs(std::int64_t msSinceEpoch);
  // The day before or after; months and years roll over.
  [[nodiscard]] LocalDate plusDays(int days) const;
  [[nodiscard]] LocalDate plusMonths(int months) const;
  [[nodiscard]] LocalDate firstOfMonth() const { return LocalDate{year, month, 1}; }
  [[nodiscard]] static int daysInMonth(int year, int month);
  // 0 Sunday .. 6 Saturday.
  [[nodiscard]] int weekday() const;
  // Local midnight at the start of this day, in milliseconds since 1970-01-01 UTC.
  [[nodiscard]] std::int64_t startMs() const;
  [[nodiscard]] bool valid() const;
};

// The first and last day of a range, both included.
struct DateRange {
  LocalDate first;
  LocalDate last;
  bool operator==(const DateRange &) const = default;

  // The query bounds: local midnight of the first day, and local midnight at the start of
  // the day after the last one.
  [[nodiscard]] std::int64_t fromMs() const { return first.startMs(); }
  [[nodiscard]] std::int64_t untilMs() const { return last.plusDays(1).startMs(); }
};

// "d MMM y" ("5 Mar 2024") in the chosen language, digits 0 to 9.
[[nodiscard]] std::string shortDate(const LocalDate &date, bool arabic);
// "MMMM y" ("March 2024"), a month's title.
[[nodiscard]] std::string monthTitle(const LocalDate &date, bool arabic);
// "d MMMM y" ("5 March 2024"), for screen readers.
[[nodiscard]] std::string longDate(const LocalDate &date, bool arabic);
// The short name of a weekday (0 Sunday .. 6 Saturday).
[[nodiscard]] std::string weekdayName(int weekday, bool arabic);

}  // namespace quvo::app
