#include "support/descriptor_count.hpp"

#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// Whether two threads work in one descriptor table. A thread that has ended meanwhile shares
// none: its table is being let go.
bool share_a_table(pid_t thread, pid_t other) {
  const long compared = ::syscall(SYS_kcmp, thread, other, KCMP_FILES, 0, 0);
  if (compared < 0 && errno != ESRCH) {
    throw std::system_error(errno, std::generic_category(), "kcmp KCMP_FILES");
  }
  return compared == 0;
}

}  // namespace

std::size_t open_descriptors() { return open_descriptors(::getpid()); }

std::size_t open_descriptors(pid_t pid) {
  const std::filesystem::path threads = "/proc/" + std::to_string(pid) + "/task";
  std::vector<pid_t> counted;  // one thread of each table counted so far
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(threads, error), end; !error && entry != end;
       entry.increment(error)) {
    const pid_t thread = std::stoi(entry->path().filename().string());
    bool seen = false;
    for (const pid_t other : counted) {
      seen = seen || share_a_table(thread, other);
    }
    if (!seen) {
      counted.push_back(thread);
      count += entries_of(entry->path() / "fd");
    }
  }
  return count;
}

}  // namespace test_support
