#include "service/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/descriptor_count.hpp"
#include "support/in_process_server.hpp"
#include "support/loopback.hpp"
#include "support/port_holder.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace std::chrono_literals;

// Answers every request with an empty 200.
class EmptyHandler : public http::Handler {
 public:
  asio::awaitable<void> serve(http::ReplyWriter& /*reply*/, http::Request& /*request*/) override {
    co_return;
  }
};

// True once the server has taken the connection and finished with it: an HTTP/1.0 request is
// answered and the connection closed.
bool served_and_closed(test_support::RawClient& client) {
  return client.connected() && client.send("GET / HTTP/1.0\r\n\r\n") && client.closed_by_peer(5s);
}

TEST(Server, ServesIpv4AndIpv6LoopbackClients) {
  EmptyHandler handler;
  test_support::InProcessServer server(handler);
  ASSERT_NE(server.port(), 0);

  test_support::RawClient over_ipv4(server.port(), "127.0.0.1");
  EXPECT_TRUE(served_and_closed(over_ipv4));
  if (!test_support::ipv6_loopback_available()) {
    GTEST_SKIP() << "this host has no IPv6 loopback";
  }
  test_support::RawClient over_ipv6(server.port(), "::1");
  EXPECT_TRUE(served_and_closed(over_ipv6));
}

// Remembers the threads that served its requests, and holds the thread of each request for
// /hold until released.
class HoldingHandler : public http::Handler {
 public:
  asio::awaitable<void> serve(http::ReplyWriter& /*reply*/, http::Request& request) override {
    std::unique_lock lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    if (request.target == "/hold") {
      changed_.wait(lock, [this] { return released_; });
    }
    co_return;
  }
  // Waits until `count` requests have reached the handler.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return threads_.size() >= count; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::thread::id> threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
  bool released_ = false;
};

TEST(Server, AWorkerHeldUpLeavesNewConnectionsToTheOthers) {
  constexpr unsigned workers = 3;
  HoldingHandler handler;
  test_support::InProcessServer server(handler, workers);
  // Before the server is destroyed, which joins the held workers.
  const std::unique_ptr<HoldingHandler, void (*)(HoldingHandler*)> release_at_end(
      &handler, [](HoldingHandler* held) { held->release(); });

  // Two workers busy with a long request each: only the third may take what comes next.
  test_support::RawClient first(server.port());
  ASSERT_TRUE(first.send("GET /hold HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(handler.wait_for(1));
  test_support::RawClient second(server.port());
  ASSERT_TRUE(second.send("GET /hold HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(handler.wait_for(2));
  for (int connection = 0; connection < 3; ++connection) {
    test_support::RawClient client(server.port());
    ASSERT_TRUE(served_and_closed(client)) << "connection " << connection;
  }
  handler.release();
  EXPECT_TRUE(first.closed_by_peer(5s));
  EXPECT_TRUE(second.closed_by_peer(5s));

  const std::vector<std::thread::id> serving = handler.threads();
  ASSERT_EQ(serving.size(), 5U);
  const std::set<std::thread::id> distinct(serving.begin(), serving.end());
  EXPECT_EQ(distinct.size(), workers);
  EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0U);
  EXPECT_NE(serving[0], serving[1]);
  for (std::size_t i = 3; i < serving.size(); ++i) {
    EXPECT_EQ(serving[i], serving[2]) << "connection " << i;
  }
}

// The kernel's timer of the server's side of an established connection on `port`, from its
// connection tables: "02:<hex ticks>" is the keep-alive timer; empty when there is none.
std::string server_side_timer(std::uint16_t port) {
  std::array<char, 8> port_suffix{};
  (void)std::snprintf(port_suffix.data(), port_suffix.size(), ":%04X", port);
  for (const char* table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // column titles
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot;
      std::string local;
      std::string remote;
      std::string state;
      std::string queues;
      std::string timer;
      fields >> slot >> local >> remote >> state >> queues >> timer;
      if (local.ends_with(port_suffix.data()) && state == "01") {
        return timer;
      }
    }
  }
  return {};
}

TEST(Server, AcceptedConnectionsProbeAfterFifteenIdleSeconds) {
  EmptyHandler handler;
  test_support::InProcessServer server(handler);
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_FALSE(client.read_reply(true, 2s).empty());

  const std::string timer = server_side_timer(server.port());
  ASSERT_EQ(timer.substr(0, 3), "02:") << "no keep-alive timer on the server's side: " << timer;
  // Ticks of 1/100 s until the first probe: a little under 15 s by now.
  const long ticks = std::stol(timer.substr(3), nullptr, 16);
  EXPECT_GT(ticks, 1300);
  EXPECT_LE(ticks, 1500);
}

// The server's own end of a connection to `port` from the client's local `client_port`, found
// among the descriptors of the process's table; -1 when there is none.
int server_side_socket(std::uint16_t port, std::uint16_t client_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in6 local{};
    sockaddr_in6 remote{};
    socklen_t local_size = sizeof local;
    socklen_t remote_size = sizeof remote;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
        local.sin6_family == AF_INET6 && ntohs(local.sin6_port) == port &&
        ntohs(remote.sin6_port) == client_port) {
      return fd;
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  }
  return -1;
}

TEST(Server, AcceptedConnectionsSendSmallWritesAtOnce) {
  EmptyHandler handler;
  // So that the server's end can be examined from here.
  test_support::InProcessServer server(handler, 2, test_support::WorkerTables::process);
  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(server.port());
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  sockaddr_in6 local{};
  socklen_t local_size = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_size), 0);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::array<char, 512> reply{};
  ASSERT_GT(::recv(client, reply.data(), reply.size(), 0), 0);

  const int accepted = server_side_socket(server.port(), ntohs(local.sin6_port));
  ASSERT_GE(accepted, 0) << "the server's end of the connection was not found";
  int no_delay = 0;
  socklen_t size = sizeof no_delay;
  ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
  EXPECT_NE(no_delay, 0);
  ::close(client);
}

TEST(Server, StopEndsTheServeLoopAndCutsOpenConnections) {
  EmptyHandler handler;
  service::Server server(
      handler, [](std::string_view) {}, service::ServerSettings{0, 2});
  ASSERT_EQ(server.listen(), std::nullopt);
  auto serving = std::async(std::launch::async, [&server] { return server.serve(); });

  // An idle keep-alive connection: it would stay open for ever if nothing cut it.
  test_support::RawClient idle(server.port());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(idle.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  idle.read_reply(true, 2s);

  server.stop();
  ASSERT_EQ(serving.wait_for(5s), std::future_status::ready) << "serve() did not return";
  EXPECT_EQ(serving.get(), std::nullopt);
  EXPECT_TRUE(idle.closed_by_peer(5s));
}

// A server that ends closes the connections still open, each in the descriptor table it was
// accepted in, and leaves no descriptor open in any table. The clients' sockets are opened after
// the workers copied the process's table, so in the process's table they have the numbers the
// workers' connections have in theirs: closing a connection in the wrong table closes a client.
TEST(Server, EndingClosesEveryConnectionInItsOwnTable) {
  for (const auto tables : {test_support::WorkerTables::own, test_support::WorkerTables::process}) {
    SCOPED_TRACE(tables == test_support::WorkerTables::own ? "own tables" : "process table");
    EmptyHandler handler;
    const std::size_t before = test_support::open_descriptors();
    std::vector<test_support::RawClient> clients;
    {
      test_support::InProcessServer server(handler, 2, tables);
      for (int i = 0; i < 4; ++i) {
        clients.emplace_back(server.port());
        ASSERT_TRUE(clients.back().send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
        ASSERT_FALSE(clients.back().read_reply(true, 5s).empty());
      }
    }
    for (test_support::RawClient& client : clients) {
      EXPECT_NE(::fcntl(client.descriptor(), F_GETFD), -1) << "the server closed a client's socket";
      EXPECT_TRUE(client.closed_by_peer(5s)) << "a connection outlived its server";
    }
    clients.clear();
    EXPECT_EQ(test_support::open_descriptors(), before);
  }
}

TEST(Server, StopBeforeServeMakesServeReturnAtOnce) {
  EmptyHandler handler;
  service::Server server(
      handler, [](std::string_view) {}, service::ServerSettings{0, 1});
  ASSERT_EQ(server.listen(), std::nullopt);
  server.stop();
  auto serving = std::async(std::launch::async, [&server] { return server.serve(); });
  ASSERT_EQ(serving.wait_for(5s), std::future_status::ready) << "serve() did not return";
  EXPECT_EQ(serving.get(), std::nullopt);
}

struct HeldPortCase {
  const char* name;
  int family;
  bool listening;
};

void PrintTo(const HeldPortCase& c, std::ostream* out) { *out << c.name; }

class HeldPort : public testing::TestWithParam<HeldPortCase> {};

TEST_P(HeldPort, ListenFailsWithTheBindFailure) {
  const HeldPortCase& c = GetParam();
  if (c.family == AF_INET6 && !test_support::ipv6_loopback_available()) {
    GTEST_SKIP() << "this host has no IPv6";
  }
  // No address-reuse option: the port is held the way another program would hold it.
  const test_support::PortHolder holder({.family = c.family, .listening = c.listening});
  ASSERT_TRUE(holder.holds());
  EmptyHandler handler;
  service::Server server(
      handler, [](std::string_view) {}, service::ServerSettings{holder.port(), 1});
  EXPECT_EQ(server.listen(),
            "listen tcp :" + std::to_string(holder.port()) + ": bind: Address already in use");
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldPort,
                         testing::Values(HeldPortCase{"ListeningIpv4", AF_INET, true},
                                         HeldPortCase{"ListeningDualStack", AF_INET6, true},
                                         HeldPortCase{"BoundIpv4NotListening", AF_INET, false},
                                         HeldPortCase{"BoundDualStackNotListening", AF_INET6,
                                                      false}),
                         [](const testing::TestParamInfo<HeldPortCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The descriptor number the next open would get.
int lowest_free_descriptor() {
  const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // descriptor 0 is free; leak is harmless
  }
  ::close(fd);
  return fd;
}

// Sets the soft open-file limit, and puts the original back at the end of the test.
class DescriptorLimit {
 public:
  DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &original_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { restore(); }

  bool lower_to(int count) {
    rlimit lowered = original_;
    lowered.rlim_cur = static_cast<rlim_t>(count);
    return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &original_); }

 private:
  rlimit original_{};
};

// A client whose socket exists before the descriptors run out, so that it can still connect.
class PreparedClient {
 public:
  PreparedClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  PreparedClient(const PreparedClient&) = delete;
  PreparedClient& operator=(const PreparedClient&) = delete;
  ~PreparedClient() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  bool connect(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // Sends an HTTP/1.0 request and waits for the server to answer and close.
  bool served_and_closed() {
    constexpr std::string_view request = "GET / HTTP/1.0\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::array<char, 4096> buffer{};
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) > 0) {
        const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (received <= 0) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  int fd_;
};

std::vector<std::string> accept_errors(const test_support::InProcessServer& server) {
  std::vector<std::string> lines;
  for (auto& line : server.log_lines()) {
    if (line.starts_with("http: Accept error: ")) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Waits until an accept error line at `index` or later says "retrying in <delay>".
bool wait_for_retry(const test_support::InProcessServer& server, std::size_t index,
                    std::string_view delay) {
  const std::string ending = "; retrying in " + std::string(delay);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto lines = accept_errors(server);
    for (std::size_t i = index; i < lines.size(); ++i) {
      if (lines[i].ends_with(ending)) {
        return true;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Server, RunningOutOfDescriptorsBacksOffAndResetsAfterASuccess) {
  // Every descriptor the server needs is open before the limit drops below all of them; only
  // the accepts of new connections then fail. A blocked accept already holds its descriptor, so
  // each phase starts with a connection that wakes it.
  const int limit_below_server = lowest_free_descriptor();
  EmptyHandler handler;
  test_support::InProcessServer server(handler, 1);
  PreparedClient waking_first;
  PreparedClient between;
  PreparedClient waking_second;
  DescriptorLimit limit;
  // One whole connection first, while descriptors are plenty: the sanitizers' runtime opens a
  // pipe the first time it checks the dynamic type of an object, and would misreport the
  // serve path if it met that first check only when no descriptor is left. It waits for a next
  // request and hangs up, and the server's side is closed before the limit drops, so that the
  // waiting read and the end of the connection have been met too.
  const std::size_t open_before_warming = test_support::open_descriptors();
  {
    test_support::RawClient warming(server.port());
    ASSERT_TRUE(warming.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_FALSE(warming.read_reply(true, 5s).empty());
    std::this_thread::sleep_for(50ms);
  }
  const auto warmed_deadline = std::chrono::steady_clock::now() + 5s;
  while (test_support::open_descriptors() > open_before_warming) {
    ASSERT_LT(std::chrono::steady_clock::now(), warmed_deadline) << "the server kept its side";
    std::this_thread::sleep_for(5ms);
  }

  ASSERT_TRUE(limit.lower_to(limit_below_server));
  ASSERT_TRUE(waking_first.connect(server.port()));
  ASSERT_TRUE(wait_for_retry(server, 0, "20ms"));
  limit.restore();
  ASSERT_TRUE(waking_first.served_and_closed());
  ASSERT_TRUE(between.connect(server.port()));
  ASSERT_TRUE(between.served_and_closed());

  const std::vector<std::string> first_run = accept_errors(server);
  ASSERT_GE(first_run.size(), 3U);
  const std::string prefix = R"(http: Accept error: accept tcp (\[::\]|0\.0\.0\.0):)" +
                             std::to_string(server.port()) +
                             ": accept: Too many open files; retrying in ";
  const std::vector<std::string> delays{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms"};
  for (std::size_t i = 0; i < first_run.size() && i < delays.size(); ++i) {
    EXPECT_TRUE(std::regex_match(first_run[i], std::regex(prefix + delays[i]))) << first_run[i];
  }

  ASSERT_TRUE(limit.lower_to(limit_below_server));
  ASSERT_TRUE(waking_second.connect(server.port()));
  EXPECT_TRUE(wait_for_retry(server, first_run.size(), "5ms"))
      << "the back-off did not start again at 5ms after a successful accept";
  limit.restore();
}

}  // namespace
