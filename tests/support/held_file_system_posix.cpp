/*
 * Spawns a helper program with pipes on its standard input and output and talks to it in lines of
 * text. The constructor waits for the first line, which tells whether the mount worked; later
 * "held ..." lines pile up in seen_, where the waiting methods count them, and release() writes a
 * command back. end_program() takes down whatever was set up, after a refused mount or at
 * destruction. Nothing here locks, so threads must not share an object unguarded.
 */
#include "support/held_file_system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;  // NOLINT: the C library's own

namespace test_support {
namespace {

std::size_t count_of(std::string_view text, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string_view::npos;
       at = text.find(line, at + 1)) {
    ++count;
  }
  return count;
}

// The program the build made (tests/held_fs), where libfuse3 was there to build it.
#ifdef STATIC_SERVER_HELD_FS
constexpr const char* kProgram = STATIC_SERVER_HELD_FS;
#else
constexpr const char* kProgram = nullptr;
#endif

}  // namespace

HeldFileSystem::HeldFileSystem(const std::filesystem::path& mount_point, double cache_seconds)
    : mount_point_(mount_point) {
  if (kProgram == nullptr) {
    refusal_ = "the held file system was not built: libfuse3-dev is not installed";
    return;
  }
  const std::string program = kProgram;
  std::error_code ignored;
  std::filesystem::create_directories(mount_point, ignored);
  std::array<int, 2> input{-1, -1};
  std::array<int, 2> output{-1, -1};
  // O_CLOEXEC keeps the pipe ends themselves out of the program; the dup2 actions below make
  // copies without that flag, which become its standard input and output.
  if (::pipe2(input.data(), O_CLOEXEC) != 0 || ::pipe2(output.data(), O_CLOEXEC) != 0) {
    refusal_ = "no pipe for the held file system";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // The test's other descriptors (the listening socket among them) stay out of the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const std::string mount_text = mount_point.string();
  const std::string cache_text = std::to_string(cache_seconds);
  std::vector<char*> arguments{const_cast<char*>(program.c_str()),  // NOLINT: the C interface
                               const_cast<char*>(mount_text.c_str()),
                               const_cast<char*>(cache_text.c_str()), nullptr};
  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // With the child's ends closed here, this process keeps no writing end of the output, so the
  // program's death shows as the end of the stream.
  commands_ = input[1];
  output_ = output[0];
  // Both descriptors are stored before this check so that the destructor closes them. A failed
  // spawn leaves pid_ unspecified, hence the -1.
  if (spawned != 0) {
    pid_ = -1;
    refusal_ = "the held file system did not start: " + program;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen_.find('\n') == std::string::npos && read_output(deadline)) {
  }
  if (seen_.starts_with("mounted\n")) {
    mounted_ = true;
    return;
  }
  // "refused " has 8 characters: in "refused no device" the line feed is at 17, so 9 characters
  // from position 8 give "no device".
  refusal_ = seen_.starts_with("refused ")
                 ? "FUSE is refused here: " + seen_.substr(8, seen_.find('\n') - 8)
                 : "the held file system did not mount: " + seen_;
  end_program();
}

HeldFileSystem::~HeldFileSystem() { end_program(); }

bool HeldFileSystem::read_output(std::chrono::steady_clock::time_point deadline) {
  if (output_ < 0) {
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return false;
  }
  pollfd readable{output_, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
    return false;
  }
  std::array<char, 4096> buffer{};
  const ssize_t got = ::read(output_, buffer.data(), buffer.size());
  if (got <= 0) {
    return false;
  }
  // One read may end in the middle of a line, so the text is kept whole and searched again.
  seen_.append(buffer.data(), static_cast<std::size_t>(got));
  return true;
}

bool HeldFileSystem::wait_for_held(std::string_view operation, std::string_view name, int count,
                                   std::chrono::milliseconds limit) {
  std::string line = "held ";
  line.append(operation);
  line.push_back(' ');
  line.append(name);
  // Without the line feed, waiting for the name "a" would count "a.txt" too.
  line.push_back('\n');
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Released calls still count: after one released read of a name, waiting for the next one takes
  // a `count` of 2.
  while (count_of(seen_, line) < static_cast<std::size_t>(count)) {
    if (!read_output(deadline)) {
      return false;
    }
  }
  return true;
}

int HeldFileSystem::held_calls() {
  while (read_output(std::chrono::steady_clock::now() + 1ms)) {
  }
  return static_cast<int>(count_of(seen_, "held "));
}

bool HeldFileSystem::wait_for_held_calls(int count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (static_cast<int>(count_of(seen_, "held ")) < count) {
    if (!read_output(deadline)) {
      return false;
    }
  }
  return true;
}

void HeldFileSystem::release() {
  if (commands_ >= 0) {
    constexpr std::string_view kRelease = "release\n";
    (void)!::write(commands_, kRelease.data(), kRelease.size());
  }
}

void HeldFileSystem::end_program() {
  // At the end of its commands the program answers what it holds, unmounts and exits.
  if (commands_ >= 0) {
    ::close(commands_);
    // Each member is reset once dealt with, so a second call from the destructor does nothing.
    commands_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    bool reaped = false;
    // 500 rounds of 10 ms give the program about 5 seconds to unmount by itself before it is
    // killed. Its input must be closed before this wait, since that tells it to end.
    for (int waited = 0; waited < 500 && !reaped; ++waited) {
      reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!reaped) {
        std::this_thread::sleep_for(10ms);
      }
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
  if (mounted_) {
    // Gone with the program as a rule; a program that was killed leaves its mount behind.
    (void)::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
}

}  // namespace test_support
