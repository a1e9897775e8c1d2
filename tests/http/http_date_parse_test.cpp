/*
 * Runs parse_http_date over the three HTTP date forms and compares the result with a Timestamp, or
 * with nullopt where the text must be rejected. Most tests are tables of DateCase rows handed to
 * expect_cases together with the local zone to parse under. Many rows change one element of an
 * accepted date, so a failing row points at the rule that broke. The zone matters only to the
 * table of RFC 850 zone tokens, which passes one with real offsets.
 */
#include "http/http_date_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "http/local_time_zone.hpp"

namespace {

using http::Timestamp;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::int64_t kInstant = 784111777;
constexpr std::int64_t kMinute = 60;
// With kMinute, lets an expected instant be written as a shift from kInstant instead of as another
// long number.
constexpr std::int64_t kHour = 60 * kMinute;

struct DateCase {
  std::string text;
  std::optional<Timestamp> expected;  // nullopt: rejected
};

// Parses each row under the given zone and checks acceptance first, then both parts of the
// timestamp. The row's text is added to each failure message, since the reported line is the same
// for all rows.
void expect_cases(const std::vector<DateCase>& cases, const http::LocalTimeZone& zone) {
  for (const auto& c : cases) {
    const auto parsed = http::parse_http_date(c.text, zone);
    // A mismatch here returns from this helper, so later rows are not run. It also guards the
    // reads below: once both sides agree, a parsed value implies an expected one to dereference.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << "text: \"" << c.text << '"';
    if (parsed) {
      EXPECT_EQ(parsed->seconds, c.expected->seconds) << "text: \"" << c.text << '"';
      EXPECT_EQ(parsed->nanoseconds, c.expected->nanoseconds) << "text: \"" << c.text << '"';
    }
  }
}

TEST(ParseHttpDate, ReadsTheThreeFormsOfOneInstantAsEqual) {
  const Timestamp instant{kInstant, 0};
  const auto imf = http::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", http::LocalTimeZone());
  const auto rfc850 =
      http::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", http::LocalTimeZone());
  const auto asctime = http::parse_http_date("Sun Nov  6 08:49:37 1994", http::LocalTimeZone());
  // The dereferences below need all three values, so a rejected form has to end the test here.
  ASSERT_TRUE(imf && rfc850 && asctime);
  EXPECT_EQ(*imf, instant);
  EXPECT_EQ(*rfc850, instant);
  EXPECT_EQ(*asctime, instant);
}

// Accepted rows resolve to kInstant unless the row changes the time itself. For example, 23:59:59
// is 15 h 10 min 22 s after 08:49:37, which is the shift its expected value adds.
TEST(ParseHttpDate, AppliesTheElementRulesOfEachForm) {
  const Timestamp instant{kInstant, 0};
  // Fractions are scaled to nanoseconds by their position: ".5" gives 500000000 and ",25" gives
  // 250000000. Digits past the ninth are cut, not rounded, so ".1234567899" gives 123456789 rather
  // than 123456790.
  const std::vector<DateCase> cases = {
      // Names in any letter case; the zone of the first form stays exact.
      {"sun, 06 nov 1994 08:49:37 GMT", instant},
      {"SUN, 06 NOV 1994 08:49:37 GMT", instant},
      {"sunday, 06-nOV-94 08:49:37 GMT", instant},
      {"sUN nov  6 08:49:37 1994", instant},
      {"sun, 06 nov 1994 08:49:37 gmt", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 Gmt", std::nullopt},
      // The day name is never checked against the date.
      {"Fri, 06 Nov 1994 08:49:37 GMT", instant},
      // A space is one or more 0x20 bytes, never a tab.
      {"Sun,   06  Nov   1994    08:49:37  GMT", instant},
      {"Sunday,  06-Nov-94   08:49:37   GMT", instant},
      {"Sun  Nov 6  08:49:37   1994", instant},
      {"Sun,06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun,\t06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37\tGMT", std::nullopt},
      // Day digits: exactly two in the first two forms, one or two in asctime.
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 006 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 6-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov 06 08:49:37 1994", instant},
      {"Sun Nov 6 08:49:37 1994", instant},
      // Hour of one or two digits; minute and second of exactly two.
      {"Sun, 06 Nov 1994 8:49:37 GMT", instant},
      {"Sun, 06 Nov 1994 008:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:9:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:7 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      // Ranges of the time.
      {"Sun, 06 Nov 1994 23:59:59 GMT", Timestamp{kInstant + 15 * kHour + 10 * kMinute + 22, 0}},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      // Fractions after "." or ","; only the first nine digits count.
      {"Sun, 06 Nov 1994 08:49:37.5 GMT", Timestamp{kInstant, 500000000}},
      {"Sun, 06 Nov 1994 08:49:37,25 GMT", Timestamp{kInstant, 250000000}},
      {"Sunday, 06-Nov-94 08:49:37.000000001 GMT", Timestamp{kInstant, 1}},
      {"Sun Nov  6 08:49:37.1234567899 1994", Timestamp{kInstant, 123456789}},
      {"Sun, 06 Nov 1994 08:49:37. GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37.5x GMT", std::nullopt},
      // Years: four digits in the first and third form, two in the second.
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 01994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      // The name of the wrong length for the form.
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Now 1994 08:49:37 GMT", std::nullopt},
      // Nothing may follow the last element.
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMTX", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 ", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
  };
  expect_cases(cases, http::LocalTimeZone());
}

// Covers month lengths, leap years and the century chosen for two-digit years. 29 February is
// accepted in 2000 but not in 1900, because a century year is a leap year only when 400 divides
// it.
TEST(ParseHttpDate, ChecksTheDayAgainstTheLengthOfItsMonth) {
  constexpr std::int64_t kDay = 86400;
  // Expected values count from 1970, and earlier dates are negative: year 69 means 1969, a common
  // year, so its first day is -365 days. 29 Feb 2024 is day 19782, that is 19723 days up to 1
  // January plus 31 and 28. The rows for 31-Dec-99 and 01-Jan-00 lie one second apart, which shows
  // that the century changes without a gap.
  const std::vector<DateCase> cases = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", Timestamp{0, 0}},
      {"Mon, 01 Jan 0001 00:00:00 GMT", http::kZeroTime},
      {"Thu, 29 Feb 2024 00:00:00 GMT", Timestamp{19782 * kDay, 0}},
      {"Tue, 29 Feb 2000 00:00:00 GMT", Timestamp{11016 * kDay, 0}},
      {"Sat, 31 Dec 9999 23:59:59 GMT", Timestamp{253402300799, 0}},
      {"Sat, 31 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Sat, 30 Feb 2024 00:00:00 GMT", std::nullopt},
      {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},
      {"Thu, 31 Apr 2021 00:00:00 GMT", std::nullopt},
      {"Thu, 00 Apr 2021 00:00:00 GMT", std::nullopt},
      {"Thu, 32 Jan 2021 00:00:00 GMT", std::nullopt},
      {"Thu Feb 29 00:00:00 2023", std::nullopt},
      // Two-digit years: 69 to 99 are the 1900s, 00 to 68 the 2000s (2000 was a leap year).
      {"Wednesday, 01-Jan-69 00:00:00 GMT", Timestamp{-365 * kDay, 0}},
      {"Friday, 31-Dec-99 23:59:59 GMT", Timestamp{946684799, 0}},
      {"Saturday, 01-Jan-00 00:00:00 GMT", Timestamp{946684800, 0}},
      {"Tuesday, 29-Feb-00 00:00:00 GMT", Timestamp{11016 * kDay, 0}},
      {"Sunday, 31-Dec-68 23:59:59 GMT", Timestamp{3124223999, 0}},
  };
  expect_cases(cases, http::LocalTimeZone());
}

// A token must first have the shape of a zone. Only an abbreviation known to the given local zone
// then shifts the time; other accepted tokens count as UTC, even those that spell out an offset
// such as GMT+5.
TEST(ParseHttpDate, ReadsRfc850ZoneTokensAsUtcUnlessTheyNameTheLocalZone) {
  // Offsets are seconds to add to UTC to get local time, so parsing subtracts them: 08:49:37 EST,
  // at -5 h, is 13:49:37 UTC, five hours after kInstant.
  const http::LocalTimeZone new_york({{"EST", -5 * 3600}, {"EDT", -4 * 3600}});
  const Timestamp utc{kInstant, 0};
  // Signed hours run up to 23, so GMT-23 passes and GMT+24 does not. Four- and five-letter names
  // need a final T, with WITA, ChST and MeST accepted as well; ABCDET ends in T but is too long.
  const std::vector<DateCase> cases = {
      {"Sunday, 06-Nov-94 08:49:37 UTC", utc},
      {"Sunday, 06-Nov-94 08:49:37 GMT", utc},
      {"Sunday, 06-Nov-94 08:49:37 GMT+5", utc},
      {"Sunday, 06-Nov-94 08:49:37 GMT-23", utc},
      {"Sunday, 06-Nov-94 08:49:37 GMT+05", utc},
      {"Sunday, 06-Nov-94 08:49:37 +7", utc},
      {"Sunday, 06-Nov-94 08:49:37 -23", utc},
      {"Sunday, 06-Nov-94 08:49:37 PST", utc},
      {"Sunday, 06-Nov-94 08:49:37 CEST", utc},
      {"Sunday, 06-Nov-94 08:49:37 GMTT", utc},
      {"Sunday, 06-Nov-94 08:49:37 WITA", utc},
      {"Sunday, 06-Nov-94 08:49:37 ACWST", utc},
      {"Sunday, 06-Nov-94 08:49:37 ChST", utc},
      {"Sunday, 06-Nov-94 08:49:37 MeST", utc},
      // The host's own abbreviations bring their offsets.
      {"Sunday, 06-Nov-94 08:49:37 EST", Timestamp{kInstant + 5 * kHour, 0}},
      {"Sunday, 06-Nov-94 08:49:37 EDT", Timestamp{kInstant + 4 * kHour, 0}},
      // Not zone tokens.
      {"Sunday, 06-Nov-94 08:49:37 est", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 Est", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT+24", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT+", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT+123", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 +24", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 +", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 UT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 ABCD", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 ABCDE", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 ABCDET", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 ChSt", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 EST ", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37", std::nullopt},
  };
  expect_cases(cases, new_york);
}

}  // namespace
