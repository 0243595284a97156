#pragma once
// Dates of the proleptic Gregorian calendar as days since 1970-01-01, and back: the one
// conversion shared by the date pickers and the wire formats that write UTC instants.

#include <cstdint>

namespace quvo::text {

struct CivilDate {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// Days since 1970-01-01 of the date (a day past the month's end counts on into the next).
[[nodiscard]] std::int64_t daysFromCivil(std::int64_t year, int month, int day);
[[nodiscard]] CivilDate civilFromDays(std::int64_t days);

}  // namespace quvo::text
