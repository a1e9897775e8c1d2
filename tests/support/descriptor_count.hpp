#pragma once

#include <sys/types.h>

#include <cstddef>

namespace test_support {

// Every descriptor this process holds, an in-process server's included: the entries of the fd
// directory of each of its descriptor tables (threads may have tables of their own).
std::size_t open_descriptors();
// The same for another process.
std::size_t open_descriptors(pid_t pid);

}  // namespace test_support
