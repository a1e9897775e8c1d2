// The real program's ways out while a file system holds one of its calls for ever: the stop signal
// ends it as it ends it otherwise, and so does a serve loop that can no longer accept, with its
// fatal line and status 1. The held call is a read of the held file system (tests/held_fs) mounted
// as the document root, which nobody lets go until the program has ended.
//
// A read is what the stop can be asked to outrun: it waits for pages the kernel lets a dying
// process stop waiting for. A FUSE request the kernel has already handed to its daemon (an open,
// a lookup, an examination, a directory read) keeps its thread, and with it the whole process,
// in the kernel until the daemon answers, whatever the program does.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/held_file_system.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"
#include "support/server_process.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HeldFileSystem;

constexpr std::uint16_t kServicePort = 5003;

// How long a way out may take. The fatal exit waits for standard error to take its line, which
// the test reads at once; the rest is the time the host takes to end a process.
constexpr auto kPromptly = 3s;

// Copies of the program's descriptors of its listening socket, taken with pidfd_getfd; empty
// when the host does not let this process take them.
std::vector<int> listening_sockets_of(pid_t program, std::string& refusal) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  if (process < 0) {
    refusal = std::string("pidfd_open: ") + std::generic_category().message(errno);
    return {};
  }
  std::vector<int> sockets;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/fd", error)) {
    const int number = std::stoi(entry.path().filename().string());
    const int copy = static_cast<int>(::syscall(SYS_pidfd_getfd, process, number, 0));
    if (copy < 0) {
      refusal = std::string("pidfd_getfd: ") + std::generic_category().message(errno);
      continue;
    }
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(copy, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening == 1) {
      sockets.push_back(copy);
    } else {
      ::close(copy);
    }
  }
  ::close(process);
  return sockets;
}

// The threads of `program`, other than its first, that do not block `signal`, read from each
// one's status ("SigBlk:", a mask in hexadecimal whose bit n - 1 stands for signal n).
std::vector<std::string> threads_taking(pid_t program, int signal) {
  std::vector<std::string> taking;
  const std::filesystem::path tasks = "/proc/" + std::to_string(program) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    if (task.path().filename() == std::to_string(program)) {
      continue;
    }
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("SigBlk:")) {
        const std::uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
        if ((blocked >> (signal - 1) & 1U) == 0) {
          taking.push_back(task.path().filename().string());
        }
      }
    }
  }
  return taking;
}

enum class WayOut { stop_signal, accepting_fails };

struct WayOutCase {
  const char* name;
  WayOut way;
  int status;  // as ServerProcess::wait_exit gives it: 128 + a signal that ended it
  // What standard error shows after the start-up line: exactly this, or, when `ends_with`, a line
  // ending so.
  const char* after_start_up;
  bool ends_with;
};

void PrintTo(const WayOutCase& c, std::ostream* out) { *out << c.name; }

class HungFileSystem : public testing::TestWithParam<WayOutCase> {};

TEST_P(HungFileSystem, HoldsUpNoWayOut) {
  const WayOutCase& c = GetParam();
  const test_support::ScratchDir working_directory;
  // Made before the program and so gone after it: it answers what it holds only once the program
  // has ended, or has been killed.
  HeldFileSystem held(working_directory.path() / "public");
  if (!held.mounted()) {
    GTEST_SKIP() << held.refusal();
  }
  test_support::ServerProcess program({STATIC_SERVER_BINARY}, working_directory.path());
  ASSERT_TRUE(program.started());
  EXPECT_NE(program.read_line().find("Listening on :5003..."), std::string::npos);

  std::optional<test_support::RawClient> waiting;
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    waiting.emplace(kServicePort);
    if (waiting->connected()) {
      break;
    }
  }
  ASSERT_TRUE(waiting && waiting->connected());
  ASSERT_TRUE(waiting->send("GET /held-read-0.txt HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(held.wait_for_held("read", "held-read-0.txt"));

  if (c.way == WayOut::stop_signal) {
    // Only the first thread takes the stop signals: one that waits in the file system, where a
    // caught signal does not cut the wait short, would never run the handler.
    EXPECT_EQ(threads_taking(program.pid(), SIGTERM), std::vector<std::string>{});
    EXPECT_EQ(threads_taking(program.pid(), SIGINT), std::vector<std::string>{});
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  } else {
    // Accepting then fails for good with EINVAL on every handle of the one socket.
    std::string refusal;
    const std::vector<int> sockets = listening_sockets_of(program.pid(), refusal);
    if (sockets.empty()) {
      held.release();
      GTEST_SKIP() << "the program's listening socket cannot be reached: " << refusal;
    }
    ::shutdown(sockets.front(), SHUT_RDWR);
    for (const int socket : sockets) {
      ::close(socket);
    }
  }
  const auto asked = std::chrono::steady_clock::now();
  const std::string rest = program.read_rest(kPromptly);
  const std::optional<int> status = program.wait_exit(kPromptly);
  const auto took = std::chrono::steady_clock::now() - asked;
  // Whatever came of it, the read is answered now, so that a program still waiting can be ended
  // and the file system unmounted.
  held.release();

  ASSERT_TRUE(status.has_value()) << "the program did not end within "
                                  << std::chrono::duration<double>(kPromptly).count() << " s";
  EXPECT_EQ(*status, c.status);
  EXPECT_LT(took, kPromptly);
  if (c.ends_with) {
    EXPECT_TRUE(rest.ends_with(c.after_start_up)) << rest;
  } else {
    EXPECT_EQ(rest, c.after_start_up);
  }
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, HungFileSystem,
    testing::Values(
        // The host's default action: no line of its own, the status of a process it ended.
        WayOutCase{"StopSignal", WayOut::stop_signal, 128 + SIGTERM, "", false},
        WayOutCase{"AcceptingFails", WayOut::accepting_fails, 1, ": accept: Invalid argument\n",
                   true}),
    [](const testing::TestParamInfo<WayOutCase>& way) { return std::string(way.param.name); });

}  // namespace
