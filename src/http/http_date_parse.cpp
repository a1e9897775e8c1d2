// Reading HTTP-dates in the three forms a request may send them in.

#include "http/http_date_parse.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "http/token.hpp"

namespace http {

namespace {

// The parsers require one of these names but drop its index, so the weekday is not compared with
// the date.
constexpr std::array<std::string_view, 7> kShortDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kFullDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, or the table is read out of bounds; the parsers pass a name's index
// plus one. February has 29 days in 2000 and 2024, 28 in 1900.
constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr std::array<unsigned, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

// Reads the elements of one form left to right; every step either consumes its element or
// reports that the form does not match.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  [[nodiscard]] bool at_end() const { return text_.empty(); }
  [[nodiscard]] std::string_view rest() const { return text_; }

  // Case-sensitive. A mismatch consumes nothing, which lets read_time try "." and then "," at the
  // same place.
  bool literal(std::string_view exact) {
    if (!text_.starts_with(exact)) {
      return false;
    }
    text_.remove_prefix(exact.size());
    return true;
  }

  // One or more 0x20 bytes; a tab is not a space here.
  bool spaces() {
    std::size_t count = 0;
    while (count < text_.size() && text_[count] == ' ') {
      ++count;
    }
    text_.remove_prefix(count);
    return count > 0;
  }

  // Between `fewest` and `most` digits, as many as there are.
  std::optional<unsigned> number(std::size_t fewest, std::size_t most) {
    unsigned value = 0;
    std::size_t count = 0;
    // Stops at `most` even if more digits follow; the element after it then fails to match. With
    // "19945" as a four-digit year, "1994" is taken and the "5" is not the space required next.
    // The callers ask for four digits at most, so `value` cannot overflow.
    while (count < most && count < text_.size() && is_digit(text_[count])) {
      value = value * 10 + static_cast<unsigned>(text_[count] - '0');
      ++count;
    }
    if (count < fewest) {
      return std::nullopt;
    }
    text_.remove_prefix(count);
    return value;
  }

  // The index of the name at the front, matched without regard to ASCII case.
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    // Compares only the front of the text, so a short name also matches the start of a full one:
    // of "Sunday, " the short table takes "Sun", and the IMF form then fails on "day" where it
    // needs the comma.
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view candidate = names[i];
      if (text_.size() >= candidate.size() &&
          equals_ignoring_ascii_case(text_.substr(0, candidate.size()), candidate)) {
        text_.remove_prefix(candidate.size());
        return static_cast<unsigned>(i);
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
};

struct TimeOfDay {
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::int32_t nanoseconds = 0;
};

// H:MM:SS or HH:MM:SS, optionally with a fraction after "." or ",".
std::optional<TimeOfDay> read_time(Cursor& in) {
  TimeOfDay time;
  const auto hour = in.number(1, 2);
  if (!hour || !in.literal(":")) {
    return std::nullopt;
  }
  const auto minute = in.number(2, 2);
  if (!minute || !in.literal(":")) {
    return std::nullopt;
  }
  const auto second = in.number(2, 2);
  // The digits are bounded only in number, so their ranges are checked here. A leap second written
  // as 60 is refused.
  if (!second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  time.hour = *hour;
  time.minute = *minute;
  time.second = *second;
  if (in.literal(".") || in.literal(",")) {
    // Nanoseconds are all an instant holds, so digits past the ninth are read and dropped.
    const std::string_view rest = in.rest();
    std::size_t count = 0;
    while (count < rest.size() && is_digit(rest[count])) {
      ++count;
    }
    // A "." or "," with no digit after it makes the whole time invalid.
    if (count == 0) {
      return std::nullopt;
    }
    std::int32_t fraction = 0;
    // Runs nine times whatever the count, padding with zeros on the right: ".5" becomes 500000000
    // and ".1234567899" becomes 123456789. Nine digits fit in 32 bits.
    for (std::size_t i = 0; i < 9; ++i) {
      fraction = fraction * 10 + (i < count ? rest[i] - '0' : 0);
    }
    time.nanoseconds = fraction;
    // Consumes all the digits, dropped ones included; the text begins with them, so this always
    // matches.
    in.literal(rest.substr(0, count));
  }
  return time;
}

// Joins the checked fields into an instant, or gives nothing for a day the month lacks, such as 30
// Feb. The offset is seconds east of UTC and is therefore subtracted: 08:49:37 at offset 3600 is
// 07:49:37 UTC.
std::optional<Timestamp> make_instant(std::int64_t year, unsigned month, unsigned day,
                                      const TimeOfDay& time, std::int32_t offset_seconds = 0) {
  if (day < 1 || day > days_in_month(year, month)) {
    return std::nullopt;
  }
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + static_cast<std::int64_t>(time.hour) * 3600 +
      static_cast<std::int64_t>(time.minute) * 60 + time.second - offset_seconds;
  return Timestamp{seconds, time.nanoseconds};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Timestamp> parse_imf_fixdate(std::string_view text) {
  Cursor in(text);
  if (!in.name(kShortDayNames) || !in.literal(",") || !in.spaces()) {
    return std::nullopt;
  }
  const auto day = in.number(2, 2);
  if (!day || !in.spaces()) {
    return std::nullopt;
  }
  const auto month = in.name(kMonthNames);
  if (!month || !in.spaces()) {
    return std::nullopt;
  }
  const auto year = in.number(4, 4);
  if (!year || !in.spaces()) {
    return std::nullopt;
  }
  const auto time = read_time(in);
  // Only "GMT" in capitals is accepted, and nothing may follow it, not even a space.
  if (!time || !in.spaces() || !in.literal("GMT") || !in.at_end()) {
    return std::nullopt;
  }
  return make_instant(*year, *month + 1, *day, *time);
}

// "+5", "-23": a sign and a number of up to 23.
bool is_signed_hours(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) {
    return false;
  }
  text.remove_prefix(1);
  if (text.empty() || text.size() > 2) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 23;
}

// True for an empty text too; is_zone_token then refuses that by its size.
bool all_capitals(std::string_view text) {
  for (char c : text) {
    if (!is_capital(c)) {
      return false;
    }
  }
  return true;
}

// Decides by shape alone whether a token can be a zone. The names listed first include ones the
// general rule would refuse: "WITA" does not end in T, and "ChST" and "MeST" hold a small letter.
// Otherwise a token is signed hours, with or without "GMT" in front, or three capitals, or four or
// five capitals ending in T, such as "CEST".
bool is_zone_token(std::string_view token) {
  if (token == "UTC" || token == "GMT" || token == "WITA" || token == "ChST" || token == "MeST") {
    return true;
  }
  if ((token.starts_with("GMT") && is_signed_hours(token.substr(3))) || is_signed_hours(token)) {
    return true;
  }
  if (!all_capitals(token)) {
    return false;
  }
  switch (token.size()) {
    case 3: return true;
    case 4:
    case 5: return token.back() == 'T';
    default: return false;
  }
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Timestamp> parse_rfc850(std::string_view text, const LocalTimeZone& local) {
  Cursor in(text);
  if (!in.name(kFullDayNames) || !in.literal(",") || !in.spaces()) {
    return std::nullopt;
  }
  const auto day = in.number(2, 2);
  if (!day || !in.literal("-")) {
    return std::nullopt;
  }
  const auto month = in.name(kMonthNames);
  if (!month || !in.literal("-")) {
    return std::nullopt;
  }
  const auto short_year = in.number(2, 2);
  if (!short_year || !in.spaces()) {
    return std::nullopt;
  }
  const auto time = read_time(in);
  if (!time || !in.spaces()) {
    return std::nullopt;
  }
  // The zone is the whole remainder, so trailing text makes the token invalid and needs no at_end
  // check.
  const std::string_view zone = in.rest();
  if (!is_zone_token(zone)) {
    return std::nullopt;
  }
  std::int32_t offset = 0;
  // A token the local zone does not list is still accepted and counts as offset 0.
  if (zone != "UTC") {
    offset = local.offset_of(zone).value_or(0);
  }
  // Two-digit years cover 1969 to 2068: 94 is 1994, 69 is 1969 and 68 is 2068.
  const std::int64_t year = *short_year >= 69 ? 1900 + *short_year : 2000 + *short_year;
  return make_instant(year, *month + 1, *day, *time, offset);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Timestamp> parse_asctime(std::string_view text) {
  Cursor in(text);
  if (!in.name(kShortDayNames) || !in.spaces()) {
    return std::nullopt;
  }
  const auto month = in.name(kMonthNames);
  if (!month || !in.spaces()) {
    return std::nullopt;
  }
  // One digit is enough, since this form pads the day with a space, which the spaces() before it
  // has already consumed.
  const auto day = in.number(1, 2);
  if (!day || !in.spaces()) {
    return std::nullopt;
  }
  const auto time = read_time(in);
  if (!time || !in.spaces()) {
    return std::nullopt;
  }
  const auto year = in.number(4, 4);
  if (!year || !in.at_end()) {
    return std::nullopt;
  }
  return make_instant(*year, *month + 1, *day, *time);
}

}  // namespace

// At most one form can match, as they part right after the day name: a short name and a comma, a
// full name and a comma, a short name and a space. The order therefore does not change the result.
std::optional<Timestamp> parse_http_date(std::string_view text, const LocalTimeZone& local) {
  if (auto instant = parse_imf_fixdate(text)) {
    return instant;
  }
  if (auto instant = parse_rfc850(text, local)) {
    return instant;
  }
  return parse_asctime(text);
}

}  // namespace http
