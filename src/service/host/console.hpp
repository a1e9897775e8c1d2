#pragma once

#include <ctime>
#include <string_view>

// The service log's host calls (host_console_posix.cpp, host_console_windows.cpp).
namespace service::host {

// Hands the bytes to standard error in one write, unchanged (no line-end translation); a failed
// write is ignored, since nothing sensible can be done when standard error is gone.
void write_standard_error(std::string_view bytes);

// `when` in the host's local time zone, as its system settings define it.
std::tm local_time(std::time_t when);

}  // namespace service::host
