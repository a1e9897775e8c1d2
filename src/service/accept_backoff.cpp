// The back-off after a failed accept: from five milliseconds, doubling, up to a second.

#include "service/accept_backoff.hpp"

namespace service {

namespace {

constexpr std::chrono::milliseconds first_backoff{5};
constexpr std::chrono::milliseconds longest_backoff{1000};

}  // namespace

std::chrono::milliseconds next_backoff(std::chrono::milliseconds current) {
  if (current <= std::chrono::milliseconds::zero()) {
    return first_backoff;
  }
  // Waits run 5, 10, 20 up to 640 ms; 640 is at least 500, so 1000 follows.
  if (current >= longest_backoff / 2) {
    return longest_backoff;
  }
  return current * 2;
}

std::string format_backoff(std::chrono::milliseconds delay) {
  const auto count = delay.count();
  // Only whole seconds use "s": 1500 gives "1500ms", and zero stays "0ms".
  if (count != 0 && count % 1000 == 0) {
    return std::to_string(count / 1000) + "s";
  }
  return std::to_string(count) + "ms";
}

}  // namespace service
