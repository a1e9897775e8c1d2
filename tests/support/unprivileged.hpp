#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace test_support {

// Runs `work` in a child process that cannot override file permissions: as the user and group
// 65534 when this process runs as root, as the current user otherwise. Returns what `work`
// returned, or nothing when the child could not be started or could not drop its privileges.
// The child must not use test assertions; it reports through the returned text.
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& work) {
  constexpr int kNobody = 65534;
  constexpr int kCouldNotDrop = 97;
  int channel[2];
  if (::pipe(channel) != 0) {
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(channel[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kCouldNotDrop);
    }
    const std::string result = work();
    std::size_t written = 0;
    while (written < result.size()) {
      const ssize_t n = ::write(channel[1], result.data() + written, result.size() - written);
      if (n <= 0) {
        ::_exit(1);
      }
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) {
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return result;
}

}  // namespace test_support
