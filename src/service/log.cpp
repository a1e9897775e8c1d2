// The service log: its line format, one write per line, and the fatal exit.

#include "service/log.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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

void write_log_line(std::string_view message) {
  static std::mutex log_mutex;
  // The time is read under the lock too, so the lines appear in the order of their stamps.
  const std::lock_guard lock(log_mutex);
  const std::string line = format_log_line(message, host::local_time(std::time(nullptr)));
  host::write_standard_error(line);
}

void fatal_exit(std::string_view failure) {
  write_log_line(failure);
  std::_Exit(1);
}

}  // namespace service
