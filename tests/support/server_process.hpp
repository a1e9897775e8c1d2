#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// A server program, started in a working directory with its standard error on a pipe and its
// standard input on /dev/null; killed (only this one) and reaped when the object goes away.
class ServerProcess {
 public:
  // `command` is the program (looked up on PATH when it has no slash) and its arguments.
  // `prepare`, when given, runs in the child just before the program replaces it (to set limits,
  // for example); when it returns false the child ends with status 127 instead.
  ServerProcess(const std::vector<std::string>& command,
                const std::filesystem::path& working_directory,
                const std::function<bool()>& prepare = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  [[nodiscard]] bool started() const { return pid_ > 0 && stderr_fd_ >= 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Standard error up to and including the next line feed, or what came before the time ran out
  // or the stream ended.
  std::string read_line(std::chrono::milliseconds limit = 5s);

  // Everything still to come on standard error until the program closes it or the time runs out.
  std::string read_rest(std::chrono::milliseconds limit = 5s);

  // The exit status, once the program has exited within the time.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 5s);

  // Ends the program and reaps it.
  void kill();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_;
};

}  // namespace test_support
