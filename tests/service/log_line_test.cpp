/*
 * Checks how a log line is laid out: each case hands a hand-built local time and a message to
 * format_log_line and compares the whole result, so nothing depends on the clock or time zone.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/log.hpp"

namespace {

std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2, and the
  // year 987 as -913.
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

struct LogLineCase {
  const char* name;
  std::tm time;
  // A std::string, because one case holds a zero byte.
  std::string message;
  std::string expected;
};

// Found by GoogleTest through the argument's namespace; failures then show the case's name instead
// of raw bytes.
void PrintTo(const LogLineCase& c, std::ostream* out) { *out << c.name; }

class LogLineLayout : public testing::TestWithParam<LogLineCase> {};

TEST_P(LogLineLayout, FormatsHeaderMessageAndOneLineFeed) {
  const LogLineCase& c = GetParam();
  EXPECT_EQ(service::format_log_line(c.message, c.time), c.expected);
}

// The last case passes explicit lengths, since a plain literal would stop at its zero byte: 8
// message bytes, and 20 of header + 8 + 1 line feed = 29 expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLineLayout,
    testing::Values(
        LogLineCase{"StartUpLine", local_time(2024, 3, 7, 9, 5, 1), "Listening on :5003...",
                    "2024/03/07 09:05:01 Listening on :5003...\n"},
        LogLineCase{"EndOfYear", local_time(1999, 12, 31, 23, 59, 59), "x",
                    "1999/12/31 23:59:59 x\n"},
        LogLineCase{"TrailingLineFeedKept", local_time(2024, 3, 7, 9, 5, 1), "done\n",
                    "2024/03/07 09:05:01 done\n"},
        LogLineCase{"OnlyTheLastLineFeedCounts", local_time(2024, 3, 7, 9, 5, 1), "a\nb",
                    "2024/03/07 09:05:01 a\nb\n"},
        LogLineCase{"EmptyMessage", local_time(2024, 3, 7, 9, 5, 1), "", "2024/03/07 09:05:01 \n"},
        LogLineCase{"CarriageReturnIsNotALineEnd", local_time(2024, 3, 7, 9, 5, 1), "a\r",
                    "2024/03/07 09:05:01 a\r\n"},
        LogLineCase{"ShortYearPaddedToFourDigits", local_time(987, 1, 2, 3, 4, 5), "m",
                    "0987/01/02 03:04:05 m\n"},
        LogLineCase{"LongYearNotCut", local_time(12345, 6, 7, 8, 9, 10), "m",
                    "12345/06/07 08:09:10 m\n"},
        LogLineCase{"MessageBytesUnchanged", local_time(2024, 3, 7, 9, 5, 1),
                    std::string("100%v \0\xff", 8),
                    std::string("2024/03/07 09:05:01 100%v \0\xff\n", 29)}),
    [](const testing::TestParamInfo<LogLineCase>& param_info) {
      // Becomes the end of the test's name, so it must be unique and free of spaces.
      return std::string(param_info.param.name);
    });

}  // namespace
