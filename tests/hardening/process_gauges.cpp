/*
 * Takes readings of the process itself, its open descriptors, resident memory and open-file limit,
 * so that a test can compare them before and after a load.
 */
#include "process_gauges.hpp"

#include <sys/resource.h>

#include <fstream>
#include <string>
#include <thread>

namespace hardening {

std::size_t wait_for_descriptors_at_most(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t seen = open_descriptors();
  while (seen > count && std::chrono::steady_clock::now() < deadline) {
    // The count is read again after the sleep, even if the deadline passes meanwhile.
    std::this_thread::sleep_for(20ms);
    seen = open_descriptors();
  }
  return seen;
}

std::int64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      // Blanks after the colon are skipped and parsing stops at the unit: "  5120 kB" gives 5120.
      return std::stoll(line.substr(6));
    }
  }
  return 0;
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // After a refused raise `limit` holds a value that was never granted, so it is read again.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::getrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace hardening
