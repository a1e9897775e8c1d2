// The service log: the line format, the queue its own thread writes out, and the fatal exit.

#include "service/log.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "service/host/host.hpp"

namespace service {

std::string format_log_line(std::string_view message, const std::tm& local) {
  // Room for a year of any int width; the rest of the header is fixed.
  std::array<char, 48> header{};
  const int length = std::snprintf(header.data(), header.size(), "%04d/%02d/%02d %02d:%02d:%02d ",
                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(static_cast<std::size_t>(length > 0 ? length : 0) + message.size() + 1);
  if (length > 0) {
    line.append(header.data(), static_cast<std::size_t>(length));
  }
  line.append(message);
  if (line.back() != '\n') {
    line.push_back('\n');
  }
  return line;
}

ServiceLog::ServiceLog(LogHost host, LogLimits limits, bool confined)
    : host_(std::move(host)), limits_(limits), ring_(limits.lines + 1) {
  try {
    writer_ = std::thread([this, confined] { write_queued(confined); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had (the process is out of them or of memory): the lines are written as
    // they come, by the thread that logs them.
  }
}

ServiceLog::~ServiceLog() {
  if (!threaded_) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  line_queued_.notify_one();
  writer_.join();
}

void ServiceLog::write_line(std::string_view message) { queue(message, false); }

void ServiceLog::write_last_line(std::string_view message) { queue(message, true); }

void ServiceLog::queue(std::string_view message, bool last) {
  // Copied before the lock is taken, and freed after it is let go when the line is dropped.
  Entry entry{0, std::string(message)};
  {
    const std::lock_guard lock(mutex_);
    const bool full =
        count_ == limits_.lines || (count_ > 0 && bytes_ + entry.message.size() > limits_.bytes);
    if (closed_ || (full && !last)) {
      return;
    }
    closed_ = last;
    // The stamp is read under the lock, so the lines are queued, and written, in its order.
    entry.stamp = host_.now();
    if (!threaded_) {
      write_entry(entry);
      return;
    }
    bytes_ += entry.message.size();
    ring_[(first_ + count_) % ring_.size()] = std::move(entry);
    ++count_;
    ++queued_;
  }
  line_queued_.notify_one();
}

bool ServiceLog::flush(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  return line_written_.wait_for(lock, most, [&] { return written_ >= target; });
}

bool ServiceLog::flush_without_lock(std::chrono::milliseconds most) noexcept {
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
                "a signal handler reads the counts");
  const std::uint64_t target = queued_.load();
  for (std::chrono::milliseconds waited{0}; written_.load() < target; ++waited) {
    if (waited >= most) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ServiceLog::write_queued(bool confined) {
  if (confined) {
    host::confine_this_thread();
  }
  // Lines come in bursts within the same second: their local time is worked out once.
  std::time_t local_stamp = 0;
  std::tm local = host_.local_time(local_stamp);
  std::unique_lock lock(mutex_);
  for (;;) {
    line_queued_.wait(lock, [this] { return count_ > 0 || stopping_; });
    if (count_ == 0) {
      return;
    }
    Entry entry = std::move(ring_[first_]);
    first_ = (first_ + 1) % ring_.size();
    --count_;
    bytes_ -= entry.message.size();
    // The write may wait for as long as standard error takes no more; nobody waits for the lock
    // meanwhile.
    lock.unlock();
    if (entry.stamp != local_stamp) {
      local_stamp = entry.stamp;
      local = host_.local_time(local_stamp);
    }
    host_.write(format_log_line(entry.message, local));
    entry = Entry{};
    lock.lock();
    ++written_;
    line_written_.notify_all();
  }
}

void ServiceLog::write_entry(const Entry& entry) const {
  host_.write(format_log_line(entry.message, host_.local_time(entry.stamp)));
}

namespace {

ServiceLog& process_log(bool confined = false) {
  // Made at the first use and never destroyed: a thread may log while the process ends, and
  // ending it must not wait for a standard error that takes nothing.
  static ServiceLog& log = *new ServiceLog(LogHost{.write = host::write_standard_error,
                                                   .now = [] { return std::time(nullptr); },
                                                   .local_time = host::local_time},
                                           LogLimits{}, confined);
  return log;
}

}  // namespace

void start_log(bool confined) { (void)process_log(confined); }

void write_log_line(std::string_view message) { process_log().write_line(message); }

bool flush_log(std::chrono::milliseconds most) { return process_log().flush(most); }

bool flush_log_in_signal_handler(std::chrono::milliseconds most) noexcept {
  return process_log().flush_without_lock(most);
}

void fatal_exit(std::string_view failure) {
  ServiceLog& log = process_log();
  log.write_last_line(failure);
  (void)log.flush(kLogFlushWait);
  std::_Exit(1);
}

}  // namespace service
