#pragma once

#include <chrono>
#include <string>

namespace service {

// The wait after a temporary accept failure: 5ms after a success (zero), then doubling up to 1s.
[[nodiscard]] std::chrono::milliseconds next_backoff(std::chrono::milliseconds current);

// The wait as it appears in the retry line: "5ms", "640ms", "1s".
[[nodiscard]] std::string format_backoff(std::chrono::milliseconds delay);

}  // namespace service
