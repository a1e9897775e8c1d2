/*
 * Runs a program in a forked child and lets a test follow its standard error and its end. The
 * constructor sets pid_ and stderr_fd_; fill() moves what the pipe holds into stderr_, from which
 * read_line() and read_rest() take their text before a deadline. wait_exit() and kill() set pid_
 * to -1 once the child is reaped, so a later kill() cannot hit a reused process id.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <utility>

namespace test_support {

ServerProcess::ServerProcess(const std::vector<std::string>& command,
                             const std::filesystem::path& working_directory,
                             const std::function<bool()>& prepare) {
  std::array<int, 2> pipe_ends{};
  // Both ends close on exec; only the copy that dup2 makes as descriptor 2 stays open in the
  // program. After a failure here both members keep -1, so started() is false.
  if (command.empty() || ::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
    return;
  }
  const std::string directory = working_directory.string();
  std::vector<char*> arguments;
  arguments.reserve(command.size() + 1);
  for (const std::string& argument : command) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input < 0 || ::dup2(null_input, 0) < 0 || ::dup2(pipe_ends[1], 2) < 0 ||
        ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    if (prepare && !prepare()) {
      ::_exit(127);
    }
    ::execvp(arguments[0], arguments.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  // The parent has to give up its write end first: while it held one, the pipe would never report
  // end of file and read_rest() would wait out its limit.
  stderr_fd_ = pipe_ends[0];
}

ServerProcess::~ServerProcess() {
  kill();
  if (stderr_fd_ >= 0) {
    ::close(stderr_fd_);
  }
}

std::string ServerProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (stderr_.find('\n') == std::string::npos && fill(deadline)) {
  }
  const std::size_t end = stderr_.find('\n');
  const std::size_t taken = end == std::string::npos ? stderr_.size() : end + 1;
  std::string line = stderr_.substr(0, taken);
  stderr_.erase(0, taken);
  return line;
}

std::string ServerProcess::read_rest(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  return std::exchange(stderr_, {});
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
      }
      // A program ended by a signal has no exit status; SIGKILL (9), for example, is reported as
      // 137.
      return 128 + WTERMSIG(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

void ServerProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

bool ServerProcess::fill(std::chrono::steady_clock::time_point deadline) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (stderr_fd_ < 0 || remaining.count() <= 0) {
    return false;
  }
  pollfd waiting{stderr_fd_, POLLIN, 0};
  // A closed pipe also wakes poll; the read below then returns 0, which ends the callers' loops.
  if (::poll(&waiting, 1, static_cast<int>(remaining.count())) <= 0) {
    return false;
  }
  std::array<char, 4096> buffer{};
  const ssize_t received = ::read(stderr_fd_, buffer.data(), buffer.size());
  if (received <= 0) {
    return false;
  }
  stderr_.append(buffer.data(), static_cast<std::size_t>(received));
  return true;
}

}  // namespace test_support
