#include "app/core/ui/date_range.hpp"

#include <ctime>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "platform/text/civil_date.hpp"

namespace quvo::app {
namespace {

std::int64_t daysFromCivil(int y, int m, int d) { return quvo::text::daysFromCivil(y, m, d); }

LocalDate civilFromDays(std::int64_t days) {
  const quvo::text::CivilDate date = quvo::text::civilFromDays(days);
  return LocalDate{static_cast<int>(date.year), date.month, date.day};
}

icu::Locale localeFor(bool arabic) {
  // Month names follow the language; numbers are always written with 0 to 9.
  return icu::Locale::createFromName(arabic ? "ar@numbers=latn" : "en@numbers=latn");
}

// The date formatted at noon UTC in UTC, so the local zone can never move it to another day.
std::string format(const LocalDate &date, const char *pattern, bool arabic) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), localeFor(arabic),
                                  status);
  if (U_FAILURE(status)) {
    return {};
  }
  formatter.setTimeZone(*icu::TimeZone::getGMT());
  const double noon =
      static_cast<double>(daysFromCivil(date.year, date.month, date.day)) * 86400000.0 +
      12 * 3600000.0;
  icu::UnicodeString text;
  formatter.format(noon, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

LocalDate LocalDate::fromMs(std::int64_t msSinceEpoch) {
  std::int64_t seconds = msSinceEpoch / 1000;
  if (msSinceEpoch % 1000 < 0) {
    --seconds;
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    return civilFromDays(seconds / 86400);
  }
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

LocalDate LocalDate::plusDays(int days) const {
  return civilFromDays(daysFromCivil(year, month, day) + days);
}

LocalDate LocalDate::plusMonths(int months) const {
  const int index = year * 12 + (month - 1) + months;
  const int y = index >= 0 ? index / 12 : (index - 11) / 12;
  const int m = index - y * 12 + 1;
  const int d = day < daysInMonth(y, m) ? day : daysInMonth(y, m);
  return LocalDate{y, m, d};
}

int LocalDate::daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) {
    return 0;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int LocalDate::weekday() const {
  const std::int64_t days = daysFromCivil(year, month, day);
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((days % 7) + 11) % 7);
}

bool LocalDate::valid() const {
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

std::int64_t LocalDate::startMs() const {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) {
    return daysFromCivil(year, month, day) * 86400000;
  }
  // Where midnight itself was skipped, mktime gives the moment an hour on; the day then
  // began at the first moment that existed, which is the same instant.
  return static_cast<std::int64_t>(t) * 1000;
}

std::string shortDate(const LocalDate &date, bool arabic) { return format(date, "d MMM y", arabic); }

std::string monthTitle(const LocalDate &date, bool arabic) {
  return format(date, "LLLL y", arabic);
}

std::string longDate(const LocalDate &date, bool arabic) {
  return format(date, "EEEE d MMMM y", arabic);
}

std::string weekdayName(int weekday, bool arabic) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(localeFor(arabic), status);
  if (U_FAILURE(status) || weekday < 0 || weekday > 6) {
    return {};
  }
  int32_t count = 0;
  // Arabic short names are whole words; the narrow ones fit a calendar column.
  const icu::UnicodeString *names = symbols.getWeekdays(
      count, icu::DateFormatSymbols::STANDALONE,
      arabic ? icu::DateFormatSymbols::NARROW : icu::DateFormatSymbols::ABBREVIATED);
  // ICU counts from 1 (Sunday).
  if (names == nullptr || weekday + 1 >= count) {
    return {};
  }
  std::string out;
  names[weekday + 1].toUTF8String(out);
  return out;
}

}  // namespace quvo::app
