#pragma once

#include <compare>
#include <cstdint>

namespace http {

// An instant as seconds and nanoseconds since the Unix epoch (UTC). A 64-bit count of
// nanoseconds would not reach back to the zero time of January 1 of year 1, which stands for
// "no time known", so the two parts are kept apart.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;  // 0 to 999999999

  // clang-tidy 14 mistakes the defaulted comparison for a literal 0 used as a pointer.
  // NOLINTNEXTLINE(modernize-use-nullptr)
  friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// January 1 of year 1, 00:00:00 UTC.
inline constexpr Timestamp kZeroTime{-62135596800, 0};

// The first and the last instant an HTTP-date can name: 0000-01-01 00:00:00 and
// 9999-12-31 23:59:59 UTC (and anything within that last second, whose fraction it drops).
inline constexpr Timestamp kEarliestHttpDate{-62167219200, 0};
inline constexpr Timestamp kLatestHttpDate{253402300799, 999999999};

// Usable modification times are sent as Last-Modified and compared with request dates: neither
// the zero time nor exactly the Unix epoch, which file systems report when they know no time,
// nor a time that an HTTP-date's four-digit year cannot name (file systems with 64-bit times
// hold them), which is as good as none.
constexpr bool is_usable_modification_time(Timestamp t) {
  return t != kZeroTime && t != Timestamp{0, 0} && t >= kEarliestHttpDate && t <= kLatestHttpDate;
}

// Days since 1970-01-01 for a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace http
