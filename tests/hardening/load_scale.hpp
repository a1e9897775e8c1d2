#pragma once

#include <cstddef>

namespace hardening {

// The CPUs this process may run on (its affinity mask, so that `taskset` is honoured).
unsigned usable_cpus();

// True in a build with AddressSanitizer or ThreadSanitizer, whose bookkeeping makes every
// request several times dearer.
bool under_sanitizers();

// The share of a full load that this machine carries within the time of one test: 1 on four or
// more usable CPUs, less on fewer, and a quarter of that under the sanitizers.
double load_scale();

// `full` scaled by load_scale(), never below `least`.
std::size_t scaled(std::size_t full, std::size_t least = 1);

}  // namespace hardening
