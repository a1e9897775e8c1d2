#pragma once

#include <sys/types.h>

#include <cstddef>

namespace test_support {

// Entries of /proc/self/fd: every descriptor this process holds, an in-process server's
// included.
std::size_t open_descriptors();
// The same for another process, from /proc/PID/fd.
std::size_t open_descriptors(pid_t pid);

}  // namespace test_support
