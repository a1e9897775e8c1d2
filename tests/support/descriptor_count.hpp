#pragma once

#include <cstddef>

namespace test_support {

// Entries of /proc/self/fd: every descriptor this process holds, an in-process server's
// included.
std::size_t open_descriptors();

}  // namespace test_support
