// Tests of the real program on its fixed port: start-up line, fatal line and exit status (also
// with a standard error nobody reads), restart over TIME_WAIT, the open-file limit and running
// out of descriptors, the one dual-stack listening socket, and its confinement.

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/host/host.hpp"
#include "support/descriptor_count.hpp"
#include "support/loopback.hpp"
#include "support/port_holder.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"
#include "support/server_process.hpp"
#include "support/unlistable_directory.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t service_port = 5003;

// What the program starts with besides its working directory: the soft and hard limits on open
// files (an unset one stays as this process has it); when `one_cpu`, a single CPU to run on, so
// that it has one worker and a known handful of descriptors of its own; when
// `unread_standard_error`, a standard error whose reader has gone, as a log collector that died
// leaves it; `standard_error_size`, the size of the pipe standard error is on, which a log
// collector that stopped reading lets fill up, and when `full_standard_error`, that pipe full
// from the start; when `unprivileged`, the user and group 65534.
struct StartConditions {
  std::optional<rlim_t> soft_open_files{};
  std::optional<rlim_t> hard_open_files{};
  bool one_cpu = false;
  bool unread_standard_error = false;
  std::optional<int> standard_error_size{};
  bool full_standard_error = false;
  bool unprivileged = false;
};

// The program, started in a scratch working directory with its standard error on a pipe.
class ServerProcess : public test_support::ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& working_directory,
                         StartConditions conditions = {})
      : test_support::ServerProcess({STATIC_SERVER_BINARY}, working_directory,
                                    [conditions] { return apply(conditions); }) {}

 private:
  // In the child, before the program replaces it.
  static bool apply(const StartConditions& conditions) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = conditions.soft_open_files.value_or(limit.rlim_cur);
      limit.rlim_max = conditions.hard_open_files.value_or(limit.rlim_max);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
      }
    }
    if (conditions.unread_standard_error && !point_standard_error_at_a_closed_pipe()) {
      return false;
    }
    if (conditions.standard_error_size &&
        ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, *conditions.standard_error_size) < 0) {
      return false;
    }
    if (conditions.full_standard_error && !fill_standard_error()) {
      return false;
    }
    if (conditions.one_cpu && !run_on_first_cpu()) {
      return false;
    }
    return !conditions.unprivileged ||
           (::setgroups(0, nullptr) == 0 &&
            ::setresgid(test_support::kNobody, test_support::kNobody, test_support::kNobody) == 0 &&
            ::setresuid(test_support::kNobody, test_support::kNobody, test_support::kNobody) == 0);
  }

  // Fills the pipe standard error is on, which this child alone writes to, as a reader that
  // stopped reading leaves it: a write to it then waits for room that never comes.
  static bool fill_standard_error() {
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) {
      return false;
    }
    std::array<char, 4096> filler{};
    filler.fill('.');
    while (::write(STDERR_FILENO, filler.data(), filler.size()) > 0) {
    }
    while (::write(STDERR_FILENO, filler.data(), 1) > 0) {
    }
    const bool full = errno == EAGAIN;
    return ::fcntl(STDERR_FILENO, F_SETFL, flags) == 0 && full;
  }

  // Standard error becomes a pipe without a reader, and SIGPIPE gets its default action back
  // (as a shell pipeline starts its programs), so that a write to it would end the program.
  static bool point_standard_error_at_a_closed_pipe() {
    std::array<int, 2> ends{};
    if (::pipe(ends.data()) != 0) {
      return false;
    }
    ::close(ends[0]);
    const bool redirected = ::dup2(ends[1], STDERR_FILENO) >= 0;
    ::close(ends[1]);
    sigset_t broken_pipe;
    ::sigemptyset(&broken_pipe);
    ::sigaddset(&broken_pipe, SIGPIPE);
    return redirected && ::signal(SIGPIPE, SIG_DFL) != SIG_ERR &&
           ::pthread_sigmask(SIG_UNBLOCK, &broken_pipe, nullptr) == 0;
  }

  // Narrows this process to the first CPU it may run on.
  static bool run_on_first_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
      return false;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return ::sched_setaffinity(0, sizeof one, &one) == 0;
      }
    }
    return false;
  }
};

// Sockets of this host on a local port in a TCP state, from the kernel's tables ("0A" is
// LISTEN, "06" TIME_WAIT).
int sockets_in_state(const char* table, std::uint16_t port, const char* state) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // column titles
  std::array<char, 8> port_text{};
  (void)std::snprintf(port_text.data(), port_text.size(), ":%04X", port);
  int count = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot;
    std::string local;
    std::string remote;
    std::string socket_state;
    fields >> slot >> local >> remote >> socket_state;
    if (local.ends_with(port_text.data()) && socket_state == state) {
      ++count;
    }
  }
  return count;
}

// The reply to an HTTP/1.0 request once the server has answered and closed the connection;
// nothing when it did not. The start-up line comes before the socket is open, so connecting is
// tried again for a while.
std::optional<std::string> reply_to_http10(std::string_view host) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    test_support::RawClient client(service_port, host);
    if (client.connected()) {
      if (!client.send("GET / HTTP/1.0\r\n\r\n")) {
        return std::nullopt;
      }
      std::string reply = client.read_until_close(5s);
      if (!client.closed_by_peer(0ms)) {
        return std::nullopt;
      }
      return reply;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool served_and_closed(std::string_view host) { return reply_to_http10(host).has_value(); }

class ServerBinary : public testing::Test {
 protected:
  test_support::ScratchDir working_directory;
};

TEST_F(ServerBinary, WritesTheStartUpLineFirstAndServesWithoutADocumentRoot) {
  ServerProcess server(working_directory.path());
  ASSERT_TRUE(server.started());
  const std::string first = server.read_line();
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                                                 R"(Listening on :5003\.\.\.\n)")))
      << first;
  // There is no ./public below the working directory, and still the server answers.
  const auto reply = reply_to_http10("127.0.0.1");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->starts_with("HTTP/1.0 404 Not Found\r\n")) << *reply;
  EXPECT_EQ(server.read_rest(200ms), "");
}

TEST_F(ServerBinary, ServesWhenNobodyReadsStandardError) {
  StartConditions conditions;
  conditions.unread_standard_error = true;
  ServerProcess server(working_directory.path(), conditions);
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(served_and_closed("127.0.0.1"));
  const std::optional<int> status = server.wait_exit(0ms);
  EXPECT_FALSE(status.has_value()) << "the server ended with status " << status.value_or(0);
}

// A connection to the program, tried again for a while: the start-up line comes before the
// socket is open.
test_support::RawClient connect_to_program() {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    test_support::RawClient client(service_port);
    if (client.connected() || std::chrono::steady_clock::now() > deadline) {
      return client;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The program run by an unprivileged user over a document root with a small file and a directory
// it cannot list (/locked/, which logs an error line for each request), its standard error on
// one page of pipe, which a few dozen lines fill.
class ErrorLinesBinary : public ServerBinary {
 protected:
  static constexpr int pipe_size = 4096;

  void SetUp() override {
    if (unlistable.path().empty()) {
      GTEST_SKIP() << unlistable.failure();
    }
    std::filesystem::permissions(working_directory.path(), std::filesystem::perms::owner_all |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::group_exec |
                                                               std::filesystem::perms::others_read |
                                                               std::filesystem::perms::others_exec);
    working_directory.write_file("public/small.txt", "small\n");
    std::filesystem::create_directory_symlink(unlistable.path(),
                                              working_directory.path() / "public" / "locked");
  }

  const test_support::UnlistableDirectory unlistable;
};

// A log collector that stops reading: the pipe fills with error lines (a listing that fails),
// and still every connection on the one worker is answered at once, the failing requests as
// well as one that logs nothing. Lines may be lost while the pipe is full; those that arrive
// once it is read again are whole and in order.
TEST_F(ErrorLinesBinary, ErrorLinesIntoAFullStandardErrorHoldUpNoConnection) {
  ServerProcess server(working_directory.path(),
                       {.one_cpu = true, .standard_error_size = pipe_size, .unprivileged = true});
  ASSERT_TRUE(server.started());
  ASSERT_NE(server.read_line(), "");  // the start-up line; from here on nobody reads
  test_support::RawClient failing = connect_to_program();
  ASSERT_TRUE(failing.connected());

  // Far more lines than the pipe holds, and more than the log keeps while it waits for room.
  constexpr int error_requests = 3000;
  int answered = 0;
  for (; answered < error_requests; ++answered) {
    if (!failing.send("GET /locked/ HTTP/1.1\r\nHost: a\r\n\r\n")) {
      break;
    }
    const std::string reply = failing.read_reply(true, 1s);
    if (!reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) {
      ADD_FAILURE() << "error request " << answered << " got: " << reply;
      break;
    }
  }
  EXPECT_EQ(answered, error_requests);

  const auto asked = std::chrono::steady_clock::now();
  test_support::RawClient other(service_port);
  ASSERT_TRUE(other.send("GET /small.txt HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string reply = other.read_reply(true, 2s);
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nsmall\n")) << reply;
  EXPECT_LT(waited, 500ms);
  EXPECT_FALSE(server.wait_exit(0ms).has_value()) << "the server exited";

  // Read again, the pipe takes the lines the log kept.
  const std::string rest = server.read_rest(2s);
  static const std::regex whole(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) )"
                                R"(http: error reading directory: .*locked.*)");
  std::istringstream lines(rest);
  std::string line;
  std::string previous_stamp;
  int error_lines = 0;
  std::size_t longest = 0;
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << "line " << error_lines << ": " << line;
    EXPECT_LE(previous_stamp, match[1].str()) << line;
    previous_stamp = match[1].str();
    longest = std::max(longest, line.size() + 1);
    ++error_lines;
  }
  EXPECT_TRUE(rest.ends_with("\n"));
  // More than the pipe held: the rest waited in the log. Fewer than were written: what the log
  // keeps is bounded.
  EXPECT_GT(static_cast<std::size_t>(error_lines),
            std::size_t{2} * pipe_size / std::max<std::size_t>(longest, 1));
  EXPECT_LT(error_lines, error_requests);
}

// A stop signal while the log holds lines that a slow standard error has not taken yet: the
// program ends as the signal ends it, after every line it logged before the signal is written.
TEST_F(ErrorLinesBinary, AStopSignalEndsTheProgramOnceTheLinesLoggedBeforeItAreWritten) {
  // The pipe holds a few dozen of the lines; the log keeps the rest, up to a thousand.
  ServerProcess server(working_directory.path(),
                       {.one_cpu = true, .standard_error_size = pipe_size, .unprivileged = true});
  ASSERT_TRUE(server.started());
  ASSERT_NE(server.read_line(), "");  // the start-up line; from here on nobody reads
  test_support::RawClient failing = connect_to_program();
  ASSERT_TRUE(failing.connected());
  constexpr int error_requests = 300;
  for (int answered = 0; answered < error_requests; ++answered) {
    ASSERT_TRUE(failing.send("GET /locked/ HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(failing.read_reply(true, 1s).starts_with("HTTP/1.1 500 "))
        << "error request " << answered;
  }

  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  const std::string rest = server.read_rest(3s);
  EXPECT_EQ(server.wait_exit(3s), 128 + SIGTERM);
  int error_lines = 0;
  for (std::size_t at = rest.find("http: error reading directory: "); at != std::string::npos;
       at = rest.find("http: error reading directory: ", at + 1)) {
    ++error_lines;
  }
  EXPECT_EQ(error_lines, error_requests);
  EXPECT_TRUE(rest.ends_with("\n"));
}

// With standard error a full pipe from the start, neither the start-up line nor the fatal line
// can be written; the program still ends with status 1, and soon.
TEST_F(ServerBinary, EndsWithStatusOneWhenStandardErrorIsAFullPipe) {
  const test_support::PortHolder holder(
      {.family = AF_INET, .port = service_port, .listening = true, .reuse_address = true});
  ASSERT_TRUE(holder.holds()) << "port 5003 is in use on this machine";
  ServerProcess server(working_directory.path(), {.full_standard_error = true});
  ASSERT_TRUE(server.started());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(server.wait_exit(5s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// Another program listening on the port. It sets the address-reuse option, as servers do, so that
// it can take the port even while earlier tests leave connections of it in TIME_WAIT; a socket
// listening on the port must still keep the server off. (That a socket merely bound to a port
// keeps the server off too is shown by the server's own tests on an ephemeral port, where no
// TIME_WAIT of another test can stand in the way of a holder without the option.)
struct TakenPortCase {
  const char* name;
  int family;
};

void PrintTo(const TakenPortCase& c, std::ostream* out) { *out << c.name; }

class TakenPort : public ServerBinary, public testing::WithParamInterface<TakenPortCase> {};

TEST_P(TakenPort, EndsWithTheFatalBindLineAndStatusOne) {
  const TakenPortCase& c = GetParam();
  if (c.family == AF_INET6 && !test_support::ipv6_loopback_available()) {
    GTEST_SKIP() << "this host has no IPv6";
  }
  const test_support::PortHolder holder(
      {.family = c.family, .port = service_port, .listening = true, .reuse_address = true});
  ASSERT_TRUE(holder.holds()) << "port 5003 is in use on this machine";

  ServerProcess server(working_directory.path());
  ASSERT_TRUE(server.started());
  const std::string output = server.read_rest();
  const std::regex expected(R"((\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )Listening on :5003\.\.\.\n)"
                            R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                            R"(listen tcp :5003: bind: Address already in use\n)");
  EXPECT_TRUE(std::regex_match(output, expected)) << output;
  EXPECT_EQ(server.wait_exit(), 1);
}

// Every line's write fails, the fatal line's too, and the exit status is still the one of a
// failed listen.
TEST_P(TakenPort, EndsWithStatusOneWhenNobodyReadsStandardError) {
  const TakenPortCase& c = GetParam();
  if (c.family == AF_INET6 && !test_support::ipv6_loopback_available()) {
    GTEST_SKIP() << "this host has no IPv6";
  }
  const test_support::PortHolder holder(
      {.family = c.family, .port = service_port, .listening = true, .reuse_address = true});
  ASSERT_TRUE(holder.holds()) << "port 5003 is in use on this machine";

  StartConditions conditions;
  conditions.unread_standard_error = true;
  ServerProcess server(working_directory.path(), conditions);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.wait_exit(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakenPort,
                         testing::Values(TakenPortCase{"Ipv4", AF_INET},
                                         TakenPortCase{"DualStack", AF_INET6}),
                         [](const testing::TestParamInfo<TakenPortCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(ServerBinary, RestartsAtOnceOverConnectionsInTimeWait) {
  {
    ServerProcess first(working_directory.path());
    ASSERT_TRUE(first.started());
    ASSERT_NE(first.read_line(), "");
    // The server closes this connection first, so the server's side of it waits in TIME_WAIT.
    ASSERT_TRUE(served_and_closed("127.0.0.1"));
  }
  ASSERT_GT(sockets_in_state("/proc/net/tcp", service_port, "06") +
                sockets_in_state("/proc/net/tcp6", service_port, "06"),
            0)
      << "no connection in TIME_WAIT on port 5003; the restart below would prove nothing";

  ServerProcess second(working_directory.path());
  ASSERT_TRUE(second.started());
  EXPECT_TRUE(std::regex_match(second.read_line(), std::regex(".* Listening on :5003\\.\\.\\.\n")));
  EXPECT_TRUE(served_and_closed("127.0.0.1"));
  EXPECT_EQ(second.read_rest(200ms), "") << "the restarted server wrote more than its start-up";
}

// The soft and hard "Max open files" limits of a process, from its limits table.
std::optional<std::pair<std::string, std::string>> open_file_limits(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("Max open files")) {
      std::istringstream fields(line.substr(std::string_view("Max open files").size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return std::pair{soft, hard};
    }
  }
  return std::nullopt;
}

TEST_F(ServerBinary, RaisesTheSoftOpenFileLimitToTheHardLimit) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 64) {
    GTEST_SKIP() << "the hard limit on open files is too low to start below it";
  }
  ServerProcess server(working_directory.path(),
                       {.soft_open_files = 64, .hard_open_files = std::nullopt, .one_cpu = false});
  ASSERT_TRUE(server.started());
  ASSERT_NE(server.read_line(), "");
  const auto limits = open_file_limits(server.pid());
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->first, limits->second);
  EXPECT_NE(limits->first, "64");
}

// Waits until a process holds at most `count` descriptors; false if it still holds more after
// a few seconds. Closed connections take a moment to leave the server's workers.
bool descriptors_at_most(pid_t pid, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (test_support::open_descriptors(pid) > count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Loopback connections to the program that send nothing: the server holds each one it accepts.
std::vector<test_support::RawClient> idle_connections(std::size_t count) {
  std::vector<test_support::RawClient> clients;
  clients.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    clients.emplace_back(service_port);
  }
  return clients;
}

// The back-off a line of the program announces when it is an accept failure for want of
// descriptors ("5ms", "1s", ...); empty for any other line.
std::string descriptor_backoff(const std::string& line) {
  static const std::regex failure(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: )"
                                  R"(accept tcp (\[::\]|0\.0\.0\.0):5003: accept: )"
                                  R"(Too many open files; retrying in (\d+m?s)\n)");
  std::smatch match;
  return std::regex_match(line, match, failure) ? match[2].str() : std::string();
}

// Every line of `output` is an accept failure for want of descriptors.
bool only_descriptor_failures(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (descriptor_backoff(line + "\n").empty()) {
      return false;
    }
  }
  return true;
}

TEST_F(ServerBinary, OutOfDescriptorsBacksOffFromFiveMillisecondsAndRecovers) {
  // Both limits, since the program raises its soft limit to the hard one. One CPU gives one
  // worker, so the program's own descriptors are few and the rest go to connections.
  constexpr rlim_t open_files = 48;
  ServerProcess server(
      working_directory.path(),
      {.soft_open_files = open_files, .hard_open_files = open_files, .one_cpu = true});
  ASSERT_TRUE(server.started());
  ASSERT_NE(server.read_line(), "");
  // While descriptors are plenty, one whole exchange, a read that has to wait for the next
  // request, and a client that hangs up: the sanitizers' runtimes open what they need on those
  // paths the first time they meet them.
  ASSERT_TRUE(served_and_closed("127.0.0.1"));
  const std::size_t descriptors_idle = test_support::open_descriptors(server.pid());
  ASSERT_LT(descriptors_idle, open_files);
  {
    test_support::RawClient keeping_alive(service_port);
    ASSERT_TRUE(keeping_alive.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_FALSE(keeping_alive.read_reply(true, 5s).empty());
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(descriptors_at_most(server.pid(), descriptors_idle));

  {
    // More connections than the limit allows: the kernel completes them all, and the server's
    // accepts fail once its descriptors are gone.
    const auto crowd = idle_connections(open_files);
    for (const char* delay : {"5ms", "10ms", "20ms", "40ms"}) {
      const std::string line = server.read_line();
      ASSERT_EQ(descriptor_backoff(line), delay) << line;
    }
  }
  // The crowd hung up: the server closes its connections, accepts the waiting ones and answers.
  EXPECT_TRUE(served_and_closed("127.0.0.1"));
  // Accepting the hung-up crowd may run out again for a moment; nothing else may be written.
  EXPECT_TRUE(only_descriptor_failures(server.read_rest(300ms)));

  // A success resets the back-off, so the next run of failures starts at 5ms again.
  ASSERT_TRUE(served_and_closed("127.0.0.1"));
  {
    const auto crowd = idle_connections(open_files);
    const std::string line = server.read_line();
    EXPECT_EQ(descriptor_backoff(line), "5ms") << line;
  }
  EXPECT_TRUE(served_and_closed("127.0.0.1"));
  EXPECT_TRUE(only_descriptor_failures(server.read_rest(300ms)));
  EXPECT_FALSE(server.wait_exit(0ms).has_value()) << "the server exited";

  // Every connection of the crowds was closed again.
  EXPECT_TRUE(descriptors_at_most(server.pid(), descriptors_idle));
}

TEST_F(ServerBinary, OneListeningSocketServesIpv4AndIpv6Loopback) {
  if (!test_support::ipv6_loopback_available()) {
    GTEST_SKIP() << "this host has no IPv6";
  }
  ServerProcess server(working_directory.path());
  ASSERT_TRUE(server.started());
  ASSERT_NE(server.read_line(), "");

  EXPECT_TRUE(served_and_closed("127.0.0.1"));
  EXPECT_TRUE(served_and_closed("::1"));
  EXPECT_EQ(sockets_in_state("/proc/net/tcp6", service_port, "0A"), 1);
  EXPECT_EQ(sockets_in_state("/proc/net/tcp", service_port, "0A"), 0);
}

// ThreadSanitizer's runtime has a thread of its own from before main(), which nothing confines.
#ifdef __SANITIZE_THREAD__
constexpr std::size_t kSanitizerThreads = 1;
#else
constexpr std::size_t kSanitizerThreads = 0;
#endif

// The confinement as an operator checks it: /proc/<pid>/status of every thread shows no new
// privileges and a seccomp filter once the server serves.
TEST_F(ServerBinary, ServesWithNoNewPrivilegesAndASystemCallFilterInEveryThread) {
  if (!service::host::kConfinementBuilt) {
    GTEST_SKIP() << "this build serves unconfined: its sanitizer runtime needs refused calls";
  }
  // The request is answered with the listing of ./public, which is read on a blocking thread
  // that the worker starts for it: that thread must show the filter as well.
  working_directory.make_dir("public");
  ServerProcess server(working_directory.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(served_and_closed("127.0.0.1"));

  const std::regex confined(R"(NoNewPrivs:\t1\n(.|\n)*Seccomp:\t2\nSeccomp_filters:\t[1-9])");
  const auto status_of = [](const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  const std::filesystem::path process = "/proc/" + std::to_string(server.pid());
  EXPECT_TRUE(std::regex_search(status_of(process / "status"), confined))
      << status_of(process / "status");
  // A worker that has had no connection yet confines itself as it starts: give it a moment.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  std::vector<std::string> unconfined;
  do {
    unconfined.clear();
    for (const auto& task : std::filesystem::directory_iterator(process / "task")) {
      if (!std::regex_search(status_of(task.path() / "status"), confined)) {
        unconfined.push_back(task.path().filename().string());
      }
    }
  } while (unconfined.size() > kSanitizerThreads && std::chrono::steady_clock::now() < deadline);
  EXPECT_LE(unconfined.size(), kSanitizerThreads) << "unconfined threads: " << unconfined.size();
}

// The scheduling policy of one thread, from /proc/<pid>/task/<tid>/stat (its 41st field; the
// name in the second may hold spaces and parentheses, so fields are counted after its end).
std::optional<int> scheduling_policy(const std::filesystem::path& task) {
  std::ifstream file(task / "stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(text.substr(name_end + 1));
  std::string field;
  for (int number = 3; fields >> field; ++number) {
    if (number == 41) {
      return std::stoi(field);
    }
  }
  return std::nullopt;
}

// A listing is read on a blocking thread; that thread, confined like the others, runs with the
// batch policy, so that waking it does not take the core from its worker, while the workers keep
// the normal one and still answer at once when a request arrives.
TEST_F(ServerBinary, BlockingThreadsLeaveTheirWorkersTheCore) {
  working_directory.make_dir("public");
  ServerProcess server(working_directory.path());
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(served_and_closed("127.0.0.1"));

  const std::filesystem::path process = "/proc/" + std::to_string(server.pid());
  std::size_t batch = 0;
  std::size_t normal = 0;
  for (const auto& task : std::filesystem::directory_iterator(process / "task")) {
    const std::optional<int> policy = scheduling_policy(task.path());
    ASSERT_TRUE(policy.has_value()) << task.path();
    batch += *policy == SCHED_BATCH ? 1 : 0;
    normal += *policy == SCHED_OTHER ? 1 : 0;
  }
  EXPECT_GE(batch, 1U) << "no blocking thread runs with the batch policy";
  EXPECT_EQ(scheduling_policy(process / "task" / std::to_string(server.pid())), SCHED_OTHER);
  // The main thread and at least one worker.
  EXPECT_GE(normal, 2U);
}

}  // namespace
