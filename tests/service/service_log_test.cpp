// The service log's queue and writer thread, with a standard error of the test's own: one write
// per line in stamp order, loggers that never wait for a write, what is dropped while the writer
// waits, the last line, and how long a flush waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/log.hpp"

namespace {

using namespace std::chrono_literals;

// A standard error whose writes can be held, as a pipe whose reader stopped holds them (for a
// few seconds at most), and a clock that moves on by one second each time a line is stamped.
class HeldStandardError {
 public:
  service::LogHost host() {
    return service::LogHost{.write = [this](std::string_view line) { write(line); },
                            .now = [this] { return next_stamp_++; },
                            .local_time = [](std::time_t stamp) { return day_time(stamp); }};
  }

  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a write waits for release(); false when none came within the time.
  bool write_waits(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return write_waiting_; });
  }
  [[nodiscard]] std::vector<std::string> written() const {
    const std::lock_guard lock(mutex_);
    return written_;
  }

  // The clock's stamps as the log writes them: a day from midnight on.
  static std::tm day_time(std::time_t stamp) {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mday = 1;
    local.tm_hour = static_cast<int>(stamp / 3600);
    local.tm_min = static_cast<int>(stamp / 60 % 60);
    local.tm_sec = static_cast<int>(stamp % 60);
    return local;
  }

 private:
  void write(std::string_view line) {
    std::unique_lock lock(mutex_);
    write_waiting_ = held_;
    changed_.notify_all();
    // Lets go by itself after a while, so that a log that waits for its write fails the test
    // rather than hanging it.
    changed_.wait_for(lock, 3s, [this] { return !held_; });
    held_ = false;
    write_waiting_ = false;
    written_.emplace_back(line);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool write_waiting_ = false;
  std::vector<std::string> written_;
  std::time_t next_stamp_ = 0;  // read only under the log's own lock
};

// The seconds since midnight of a line's stamp, and its message.
struct WrittenLine {
  long stamp;
  std::string message;
};

WrittenLine parse(const std::string& line) {
  // "2024/01/01 HH:MM:SS message\n"
  const long hours = std::stol(line.substr(11, 2));
  const long minutes = std::stol(line.substr(14, 2));
  const long seconds = std::stol(line.substr(17, 2));
  return {hours * 3600 + minutes * 60 + seconds, line.substr(20, line.size() - 21)};
}

std::vector<std::string> messages_of(const std::vector<std::string>& lines) {
  std::vector<std::string> messages;
  messages.reserve(lines.size());
  for (const std::string& line : lines) {
    messages.push_back(parse(line).message);
  }
  return messages;
}

TEST(ServiceLog, LoggersNeverWaitForTheWriteAndEachLineIsOneWriteInStampOrder) {
  constexpr int loggers = 4;
  constexpr int lines_per_logger = 200;
  HeldStandardError standard_error;
  service::ServiceLog log(standard_error.host());
  standard_error.hold();

  std::vector<std::chrono::steady_clock::duration> longest(loggers);
  std::vector<std::thread> threads;
  threads.reserve(loggers);
  for (int logger = 0; logger < loggers; ++logger) {
    threads.emplace_back([&log, &longest, logger] {
      for (int line = 0; line < lines_per_logger; ++line) {
        const auto start = std::chrono::steady_clock::now();
        log.write_line(std::to_string(logger) + " " + std::to_string(line));
        longest[logger] = std::max(longest[logger], std::chrono::steady_clock::now() - start);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Every line was handed over while the first write still waited.
  EXPECT_TRUE(standard_error.write_waits(5s));
  EXPECT_TRUE(standard_error.written().empty());
  for (const auto& wait : longest) {
    EXPECT_LT(wait, 500ms);
  }
  EXPECT_FALSE(log.flush(0ms));

  standard_error.release();
  ASSERT_TRUE(log.flush(5s));
  const std::vector<std::string> written = standard_error.written();
  ASSERT_EQ(written.size(), std::size_t{loggers} * lines_per_logger);
  long previous_stamp = -1;
  std::vector<int> next_line(loggers, 0);
  for (const std::string& line : written) {
    ASSERT_TRUE(line.ends_with("\n")) << line;
    const WrittenLine parsed = parse(line);
    EXPECT_EQ(parsed.stamp, previous_stamp + 1) << line;
    previous_stamp = parsed.stamp;
    const std::size_t space = parsed.message.find(' ');
    const int logger = std::stoi(parsed.message.substr(0, space));
    EXPECT_EQ(std::stoi(parsed.message.substr(space + 1)), next_line.at(logger)) << line;
    ++next_line.at(logger);
  }
}

// While the writer waits on the write of "first", the log takes lines up to its limits and
// drops the rest; a last line is taken even then, and nothing after it.
struct QueueCase {
  const char* name;
  service::LogLimits limits;
  // Handed over after "first"; a "last:" prefix marks the last line.
  std::vector<std::string> lines;
  std::vector<std::string> expected;
};

void PrintTo(const QueueCase& c, std::ostream* out) { *out << c.name; }

class ServiceLogQueue : public testing::TestWithParam<QueueCase> {};

TEST_P(ServiceLogQueue, KeepsWhatItsLimitsHoldWhileTheWriterWaits) {
  const QueueCase& c = GetParam();
  HeldStandardError standard_error;
  service::ServiceLog log(standard_error.host(), c.limits);
  standard_error.hold();
  log.write_line("first");
  ASSERT_TRUE(standard_error.write_waits(5s));
  for (const std::string& line : c.lines) {
    if (line.starts_with("last:")) {
      log.write_last_line(line);
    } else {
      log.write_line(line);
    }
  }
  standard_error.release();
  ASSERT_TRUE(log.flush(5s));
  std::vector<std::string> expected{"first"};
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  EXPECT_EQ(messages_of(standard_error.written()), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceLogQueue,
                         testing::Values(QueueCase{"LinesBeyondTheLineLimitDropped",
                                                   {.lines = 3, .bytes = 1000},
                                                   {"a", "b", "c", "d", "e"},
                                                   {"a", "b", "c"}},
                                         QueueCase{
                                             "LinesBeyondTheByteLimitDropped",
                                             {.lines = 100, .bytes = 25},
                                             {"0123456789", "1123456789", "2123456789", "short"},
                                             {"0123456789", "1123456789", "short"}},
                                         QueueCase{"ALongLineTakenIntoAnEmptyQueue",
                                                   {.lines = 100, .bytes = 4},
                                                   {"longer than four", "x"},
                                                   {"longer than four"}},
                                         QueueCase{"TheLastLineTakenWhenFullAndNothingAfterIt",
                                                   {.lines = 2, .bytes = 1000},
                                                   {"a", "b", "c", "last:fatal", "after"},
                                                   {"a", "b", "last:fatal"}},
                                         QueueCase{"NothingAfterTheLastLineWithRoomLeft",
                                                   {.lines = 100, .bytes = 1000},
                                                   {"a", "last:fatal", "last:again", "after"},
                                                   {"a", "last:fatal"}}),
                         [](const testing::TestParamInfo<QueueCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(ServiceLog, AFlushGivesUpAfterItsTimeWhileAWriteWaits) {
  HeldStandardError standard_error;
  service::ServiceLog log(standard_error.host());
  standard_error.hold();
  log.write_line("waits");
  ASSERT_TRUE(standard_error.write_waits(5s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(log.flush(100ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s);
  standard_error.release();
  EXPECT_TRUE(log.flush(5s));
  EXPECT_EQ(messages_of(standard_error.written()), std::vector<std::string>{"waits"});
}

}  // namespace
