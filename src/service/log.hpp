#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace service {

// The process-wide service log on standard error: each line is the local date and time, a space
// and the message, written whole in one write under one lock.
void write_log_line(std::string_view message);

// Writes the failure as the last log line and ends the process with status 1.
[[noreturn]] void fatal_exit(std::string_view failure);

// One log line as written: "YYYY/MM/DD HH:MM:SS " from `local`, the message, and a line feed
// unless the message already ends with one.
[[nodiscard]] std::string format_log_line(std::string_view message, const std::tm& local);

}  // namespace service
