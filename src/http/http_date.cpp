// Writing HTTP-dates (IMF-fixdate in UTC), and the Date value kept for the current second.

#include "http/http_date.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace http {
namespace {

// Indexed by days since 1970-01-01 modulo 7; that day was a Thursday, so the table starts there.
constexpr std::array<const char*, 7> kDayNames = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put_two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// Rounds down where `/` rounds toward zero, so that instants before the epoch land in the right
// day: -1 over 86400 gives 0 - 1 = -1, which leaves second 86399 of that day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::array<char, kHttpDateLength> format_http_date(Timestamp t) {
  const std::int64_t days = floor_div(t.seconds, 86400);
  const auto seconds_of_day = static_cast<unsigned>(t.seconds - days * 86400);
  const CivilDate date = civil_from_days(days);
  // `%` keeps the sign of the dividend, hence the added 7: day -1 gives -1, then 6, "Wed".
  const auto weekday = static_cast<std::size_t>(((days % 7) + 7) % 7);

  std::array<char, kHttpDateLength> out{};
  char* p = out.data();
  const char* day_name = kDayNames[weekday];
  p[0] = day_name[0];
  p[1] = day_name[1];
  p[2] = day_name[2];
  p[3] = ',';
  p[4] = ' ';
  put_two_digits(p + 5, date.day);
  p[7] = ' ';
  const char* month_name = kMonthNames[date.month - 1];
  p[8] = month_name[0];
  p[9] = month_name[1];
  p[10] = month_name[2];
  p[11] = ' ';
  // The layout has room for four digits: a negative year is written as 0000, and 12024 as 2024.
  auto year = static_cast<unsigned>(date.year < 0 ? 0 : date.year % 10000);
  p[12] = static_cast<char>('0' + year / 1000);
  p[13] = static_cast<char>('0' + year / 100 % 10);
  p[14] = static_cast<char>('0' + year / 10 % 10);
  p[15] = static_cast<char>('0' + year % 10);
  p[16] = ' ';
  put_two_digits(p + 17, seconds_of_day / 3600);
  p[19] = ':';
  put_two_digits(p + 20, seconds_of_day / 60 % 60);
  p[22] = ':';
  put_two_digits(p + 23, seconds_of_day % 60);
  p[25] = ' ';
  p[26] = 'G';
  p[27] = 'M';
  p[28] = 'T';
  return out;
}

std::string http_date_string(Timestamp t) {
  const auto text = format_http_date(t);
  return {text.data(), text.size()};
}

Timestamp now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return Timestamp{floor_div(ns, 1'000'000'000),
                   static_cast<std::int32_t>(ns - floor_div(ns, 1'000'000'000) * 1'000'000'000)};
}

std::string_view cached_http_date_now() {
  // The value changes once a second; formatting it for every reply would be wasted work.
  struct Cache {
    // Seconds derived from a nanosecond count never reach this minimum, so a thread's first call
    // formats.
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::array<char, kHttpDateLength> text{};
  };
  thread_local Cache cache;
  const Timestamp time = now();
  if (time.seconds != cache.second) {
    cache.second = time.seconds;
    cache.text = format_http_date(time);
  }
  return {cache.text.data(), cache.text.size()};
}

}  // namespace http
