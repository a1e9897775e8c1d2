#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service {

// The process-wide service log on standard error: each line is the local date and time, a space
// and the message, written whole in one write, in the order of the lines' stamps. The thread that
// logs only queues the line; a thread of the log's own writes it, so that a standard error that
// does not take lines (a pipe whose reader stopped) holds up no connection. While the queue is
// full, new lines are dropped.
void write_log_line(std::string_view message);

// Starts the process-wide log's writer thread, confined as the server's threads are when
// `confined` (host::confine_this_thread). The program calls it before its first line; otherwise
// the log starts with its first line, its writer as free as the thread that wrote that line, and
// a later call changes nothing.
void start_log(bool confined);

// Waits until every line logged so far has been written, for at most `most`; true when they were.
bool flush_log(std::chrono::milliseconds most);

// The same for a signal handler, which must not take a lock: it looks at the log's counts in
// steps of a millisecond. The log must have been started.
bool flush_log_in_signal_handler(std::chrono::milliseconds most) noexcept;

// How long the fatal exit, and the program after its start-up line, wait for the log to write
// what it holds. Long enough for a reader that is only slow (a busy journal) to take a queue of
// lines, short enough that a standard error nobody reads delays the exit by no more than this.
inline constexpr std::chrono::milliseconds kLogFlushWait{1000};

// Writes the failure as the last log line (no line logged after it is written) and ends the
// process with status 1 once it is written, or after kLogFlushWait when standard error does not
// take it.
[[noreturn]] void fatal_exit(std::string_view failure);

// One log line as written: "YYYY/MM/DD HH:MM:SS " from `local`, the message, and a line feed
// unless the message already ends with one.
[[nodiscard]] std::string format_log_line(std::string_view message, const std::tm& local);

// What a ServiceLog needs of its host: the one write that hands a finished line on, the clock
// that stamps lines, and the local time of a stamp. Tests put their own in.
struct LogHost {
  std::function<void(std::string_view line)> write;
  std::function<std::time_t()> now;
  std::function<std::tm(std::time_t)> local_time;
};

// What a ServiceLog holds while its writer waits: lines beyond either bound are dropped. A line
// longer than `bytes` is still taken when the queue is empty.
struct LogLimits {
  std::size_t lines = 1024;
  std::size_t bytes = std::size_t{1} << 20U;
};

// Lines from any thread, written one write each by a thread of the log's own in the order they
// were stamped. Handing a line over takes a short lock under which nothing is written, so a
// thread that logs never waits for the write. The process's log is one of these.
class ServiceLog {
 public:
  // Starts the writer thread, which confines itself first when `confined`. Where no thread can be
  // started, each line is written by the thread that logs it, under the log's lock.
  explicit ServiceLog(LogHost host, LogLimits limits = {}, bool confined = false);
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;
  // Writes the lines still queued, then ends the writer thread.
  ~ServiceLog();

  // Stamps the message and queues it; dropped when the queue is full or the last line was taken.
  void write_line(std::string_view message);
  // Queues the message as the last line, even when the queue is full; lines after it are dropped.
  void write_last_line(std::string_view message);
  // Waits until every line queued so far has been written, for at most `most`; true when they
  // were.
  bool flush(std::chrono::milliseconds most);
  // The same without a lock or a condition variable, for a signal handler: it sleeps a
  // millisecond at a time while it waits.
  bool flush_without_lock(std::chrono::milliseconds most) noexcept;

 private:
  struct Entry {
    std::time_t stamp = 0;
    std::string message;
  };

  void queue(std::string_view message, bool last);
  void write_queued(bool confined);
  void write_entry(const Entry& entry) const;

  LogHost host_;
  LogLimits limits_;

  std::mutex mutex_;
  std::condition_variable line_queued_;
  std::condition_variable line_written_;
  // A ring of the queued lines, room for the last line included; all under mutex_.
  std::vector<Entry> ring_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  // Changed under mutex_; atomic so that a signal handler may read them without it.
  std::atomic<std::uint64_t> queued_{0};   // lines ever queued
  std::atomic<std::uint64_t> written_{0};  // of them, lines written (or whose write failed)
  bool closed_ = false;                    // the last line was taken
  bool stopping_ = false;
  bool threaded_ = false;

  std::thread writer_;
};

}  // namespace service
