/*
 * Makes the directory out of a forked child and tries it out before offering it. The holder child
 * changes its IDs, reports on the ready pipe and then blocks on the hold pipe; a second,
 * short-lived child gives up root entirely and tries to open and list the holder's map_files. Its
 * one-letter verdict decides whether path_ stays set or failure_ gets a reason.
 */
#include "support/unlistable_directory.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace test_support {

namespace {

using namespace std::chrono_literals;

// One byte from `fd` within the time; 0 when none came.
char read_byte(int fd, std::chrono::milliseconds limit) {
  pollfd wanted{fd, POLLIN, 0};
  char byte = 0;
  // Time run out, end of stream and error all give 0, so no child may send a zero byte as its
  // report.
  if (::poll(&wanted, 1, static_cast<int>(limit.count())) != 1 || ::read(fd, &byte, 1) != 1) {
    return 0;
  }
  return byte;
}

// Ends a child that has nothing left to do, and reaps it.
void end(pid_t child) {
  ::kill(child, SIGKILL);
  // Until it is reaped a child keeps its process ID, so the signal above cannot hit another
  // process even if the child has already exited.
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

UnlistableDirectory::UnlistableDirectory() {
  if (::geteuid() != 0) {
    failure_ = "needs root to make a directory that opens but cannot be listed";
    return;
  }
  std::array<int, 2> hold{};
  std::array<int, 2> ready{};
  if (::pipe2(hold.data(), O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return;
  }
  if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
    ::close(hold[0]);
    ::close(hold[1]);
    failure_ = "no pipe";
    return;
  }
  holder_ = ::fork();
  if (holder_ == 0) {
    ::close(hold[1]);
    ::close(ready[0]);
    // The group goes first, because leaving user 0 takes away the right to change it. Changing IDs
    // also resets the dumpable flag, without which the holder's /proc entries would belong to root
    // and not to kNobody.
    if (::setresgid(kNobody, kNobody, 0) != 0 || ::setresuid(kNobody, kNobody, 0) != 0 ||
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    char ignored = 0;
    // Lives until the other end is closed (or the test process ends).
    (void)!::read(hold[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  ::close(ready[1]);
  hold_ = hold[1];
  const char holder_ready = holder_ > 0 ? read_byte(ready[0], 5000ms) : '\0';
  ::close(ready[0]);
  if (holder_ready != 'r') {
    failure_ = "the holding process could not change its user IDs";
    return;
  }
  const std::filesystem::path candidate = "/proc/" + std::to_string(holder_) + "/map_files";
  // check_as_nobody() opens path_, so it is set before the check and cleared again on failure.
  path_ = candidate;
  failure_ = check_as_nobody();
  if (!failure_.empty()) {
    path_.clear();
  }
}

UnlistableDirectory::~UnlistableDirectory() {
  if (hold_ >= 0) {
    ::close(hold_);
  }
  if (holder_ > 0) {
    end(holder_);
  }
}

std::string UnlistableDirectory::check_as_nobody() const {
  std::array<int, 2> verdict{};
  if (::pipe2(verdict.data(), O_CLOEXEC) != 0) {
    return "no pipe";
  }
  const pid_t checker = ::fork();
  if (checker == 0) {
    ::close(verdict[0]);
    char outcome = 'd';  // could not drop privileges
    if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
        ::setresuid(kNobody, kNobody, kNobody) == 0) {
      // Plain calls, no allocation: this child of a process with threads only makes calls.
      const int directory = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (directory < 0) {
        outcome = 'o';
      } else {
        // The kernel may give "." and ".." before it refuses the rest.
        std::array<char, 4096> entries{};
        long got = 0;
        while ((got = ::syscall(SYS_getdents64, directory, entries.data(), entries.size())) > 0) {
        }
        // getdents64 gives 0 at the end of a listing and a negative value on refusal, so only the
        // failure is the wanted outcome.
        outcome = got < 0 ? 'y' : 'l';
        ::close(directory);
      }
    }
    (void)!::write(verdict[1], &outcome, 1);
    ::_exit(0);
  }
  ::close(verdict[1]);
  const char outcome = checker > 0 ? read_byte(verdict[0], 5000ms) : '\0';
  ::close(verdict[0]);
  if (checker > 0) {
    end(checker);
  }
  switch (outcome) {
    case 'y': return "";
    case 'd': return "could not drop privileges";
    case 'o': return "this kernel refuses to open another process's map_files";
    case 'l': return "this kernel lets another process's map_files be listed";
    default: return "the check as user 65534 did not report";
  }
}

}  // namespace test_support
