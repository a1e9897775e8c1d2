/*
 * Derives a factor for test loads from the CPUs this process may use and from whether a sanitizer
 * is compiled in; scaled() applies it to a count.
 */
#include "load_scale.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>

namespace hardening {

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // An unreadable mask counts as one CPU, which gives the smallest load.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

bool under_sanitizers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

double load_scale() {
  constexpr double kFullLoadCpus = 4.0;
  constexpr double kSanitizerShare = 0.25;
  // Two CPUs give 0.5, or 0.125 under a sanitizer; eight are capped at 1.
  double scale = std::min(1.0, static_cast<double>(usable_cpus()) / kFullLoadCpus);
  if (under_sanitizers()) {
    scale *= kSanitizerShare;
  }
  return scale;
}

std::size_t scaled(std::size_t full, std::size_t least) {
  const auto share =
      static_cast<std::size_t>(std::llround(static_cast<double>(full) * load_scale()));
  return std::max(least, share);
}

}  // namespace hardening
