#include "support/descriptor_count.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {
namespace {

std::size_t entries_of(const std::filesystem::path& directory) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace

std::size_t open_descriptors() { return entries_of("/proc/self/fd"); }

std::size_t open_descriptors(pid_t pid) {
  return entries_of("/proc/" + std::to_string(pid) + "/fd");
}

}  // namespace test_support
