/*
 * Checks how a log line is laid out and whether long lines from concurrent threads stay in one
 * piece. The layout cases pass a fixed time to the formatter and compare the whole result, so they
 * do not depend on the clock. The concurrency test points the process's standard error at a pipe,
 * drains it on a reader thread while writers log, then puts standard error back and parses what
 * arrived.
 */
#include "service/log.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Converts calendar values to the offsets std::tm uses: years since 1900 and months from 0, so
// March 2024 becomes 124 and 2, and year 987 becomes -913. Fields not set here, such as the
// weekday, stay zero.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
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
  std::string message;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const LogLineCase& c, std::ostream* out) { *out << c.name; }

class LogLineLayout : public testing::TestWithParam<LogLineCase> {};

TEST_P(LogLineLayout, FormatsHeaderMessageAndOneLineFeed) {
  const LogLineCase& c = GetParam();
  EXPECT_EQ(service::format_log_line(c.message, c.time), c.expected);
}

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
      // The name becomes part of the test's name, so it must be unique among the cases and hold
      // only letters, digits and underscores.
      return std::string(param_info.param.name);
    });

// Lines longer than a pipe writes atomically, from several threads at once: they reach standard
// error whole only if each is one write and the writes do not overlap. All of them together fit
// in what the log holds while its writer catches up, so none is dropped.
TEST(ServiceLog, ConcurrentLongLinesArriveWhole) {
  constexpr int writers = 4;
  constexpr int lines_per_writer = 20;
  // 12288 bytes; the pattern that checks the lines repeats this length as one letter plus 12287
  // more.
  constexpr std::size_t message_size = std::size_t{3} * 4096;

  std::array<int, 2> pipe_ends{};
  ASSERT_EQ(::pipe(pipe_ends.data()), 0);
  const int saved_stderr = ::dup(STDERR_FILENO);
  ASSERT_GE(saved_stderr, 0);
  std::string received;
  // Must run before anything is logged, since a pipe nobody drains fills up and blocks its writer.
  // Only this thread touches `received` until the join.
  std::thread reader([&received, read_end = pipe_ends[0]] {
    std::array<char, 65536> buffer{};
    ssize_t count = 0;
    while ((count = ::read(read_end, buffer.data(), buffer.size())) > 0) {
      received.append(buffer.data(), static_cast<std::size_t>(count));
    }
  });
  ASSERT_GE(::dup2(pipe_ends[1], STDERR_FILENO), 0);
  ::close(pipe_ends[1]);

  std::vector<std::thread> threads;
  threads.reserve(writers);
  for (int writer = 0; writer < writers; ++writer) {
    threads.emplace_back([writer] {
      // Each writer repeats its own letter, 'a' to 'd', so bytes of two lines mixed together
      // cannot match the pattern.
      const std::string message(message_size, static_cast<char>('a' + writer));
      for (int line = 0; line < lines_per_writer; ++line) {
        service::write_log_line(message);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Has to come before standard error is restored, or lines still queued would miss the pipe.
  EXPECT_TRUE(service::flush_log(std::chrono::seconds(10)));
  ::dup2(saved_stderr, STDERR_FILENO);  // closes the last write end: the reader sees the end
  ::close(saved_stderr);
  reader.join();
  ::close(pipe_ends[0]);

  // The back-reference demands the same letter throughout.
  const std::regex whole_line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([a-d])\1{12287})");
  std::array<int, writers> lines_seen{};
  std::size_t start = 0;
  int broken = 0;
  while (start < received.size()) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "output does not end with a line feed";
    const std::string line = received.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, whole_line)) {
      // The letter gives the writer's index: 'c' counts for writer 2.
      ++lines_seen.at(static_cast<std::size_t>(match[1].str()[0] - 'a'));
    } else {
      ++broken;
    }
    start = end + 1;
  }
  EXPECT_EQ(broken, 0);
  for (const int seen : lines_seen) {
    EXPECT_EQ(seen, lines_per_writer);
  }
}

}  // namespace
