#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "support/descriptor_count.hpp"

namespace hardening {

using namespace std::chrono_literals;

using test_support::open_descriptors;

// Waits until open_descriptors() is at most `count`, or the time runs out; returns the last
// count seen. Closed connections take a moment to leave the server's workers.
std::size_t wait_for_descriptors_at_most(std::size_t count, std::chrono::milliseconds limit = 10s);

// The resident set size of this process (VmRSS of /proc/self/status) in KiB; 0 if unknown.
std::int64_t resident_kib();

// Raises the soft open-file limit to the hard limit and returns the limit now in force.
std::size_t raise_descriptor_limit();

}  // namespace hardening
