// Connections over sockets their worker's readiness set watches, more of them than a thread keeps
// waiting inside their coroutines: the ones beyond wait between requests in their socket's record
// alone, and are served, closed by their clients and let go by an ending worker all the same.

#include "http/connection.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/host/host.hpp"
#include "http/stream/readiness_stream.hpp"
#include "support/descriptor_count.hpp"

namespace {

using namespace std::chrono_literals;

// A thread keeps up to 1024 connections waiting inside their coroutines; the ones beyond are
// few enough that the set's slots need not grow again on the way.
constexpr std::size_t kInCoroutines = 1024;
constexpr std::size_t kBeyond = 1000;
constexpr std::size_t kBeyondAfterARequest = 500;

constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "Content-Length: 5\r\n\r\nhello";

class HelloHandler : public http::Handler {
 public:
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request&) override {
    reply.header().set("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
    reply.header().set("Content-Type", "text/plain");
    co_await reply.write("hello");
  }
};

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Bytes the allocator has handed out and not taken back.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

class ConnectionReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(set_, nullptr) << "Linux workers have a readiness set";
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    auto* any = reinterpret_cast<sockaddr*>(&address);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listening_, any, size), 0);
    ASSERT_EQ(::listen(listening_, 64), 0);
    ASSERT_EQ(::getsockname(listening_, any, &size), 0);
    address_ = address;
  }

  void TearDown() override {
    for (const int client : clients_) {
      ::close(client);
    }
    ::close(listening_);
  }

  // Connects a client and serves the accepted side on the worker, as an accepting worker does.
  void connect_one() {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_), 0);
    clients_.push_back(client);
    const int accepted = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    std::optional<http::ReadinessStream> stream =
        http::ReadinessStream::open(worker_->get_executor(), *set_, accepted);
    ASSERT_TRUE(stream);
    asio::co_spawn(*worker_, http::serve_connection(std::move(*stream), "client", handler_, log_),
                   asio::detached);
  }

  // Sends a request on clients [first, last) and runs the worker until each has its whole reply;
  // returns how many replies came back exactly right.
  std::size_t request_on(std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      EXPECT_EQ(::send(clients_[i], kRequest.data(), kRequest.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(kRequest.size()));
    }
    std::vector<std::string> replies(last - first);
    std::size_t complete = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (complete < replies.size() && std::chrono::steady_clock::now() < deadline) {
      worker_->run_for(1ms);
      for (std::size_t i = first; i < last; ++i) {
        std::string& reply = replies[i - first];
        if (reply.size() >= kReply.size()) {
          continue;
        }
        char buffer[512];
        const ssize_t got = ::recv(clients_[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
          reply.append(buffer, static_cast<std::size_t>(got));
          complete += reply.size() >= kReply.size() ? 1 : 0;
        }
      }
    }
    std::size_t right = 0;
    for (const std::string& reply : replies) {
      right += reply == kReply ? 1 : 0;
    }
    return right;
  }

  // Runs the worker until `done` holds or 10 s have passed; returns whether it holds.
  template <class Done>
  bool run_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      worker_->run_for(5ms);
    }
    return done();
  }

  // Whether the server has ended client `i`'s connection: its client reads the end of the
  // stream.
  [[nodiscard]] bool ended_by_server(std::size_t i) const {
    char byte = 0;
    return ::recv(clients_[i], &byte, 1, MSG_DONTWAIT) == 0;
  }

  std::optional<asio::io_context> worker_{std::in_place};
  http::host::ReadinessSet* set_ = http::host::readiness_set(*worker_);
  HelloHandler handler_;
  const http::LogSink log_;
  int listening_ = -1;
  sockaddr_in address_{};
  std::vector<int> clients_;
};

TEST_F(ConnectionReadinessTest, ConnectionsBeyondTheBoundWaitInTheirRecordAlone) {
  for (std::size_t i = 0; i < kInCoroutines; ++i) {
    connect_one();
  }
  ASSERT_EQ(request_on(0, kInCoroutines), kInCoroutines);
  // Beyond the bound: some idle after a request, some before their first.
  const std::size_t heap_before = heap_in_use();
  const std::size_t after_a_request = kInCoroutines + kBeyondAfterARequest;
  for (std::size_t i = kInCoroutines; i < after_a_request; ++i) {
    connect_one();
  }
  ASSERT_EQ(request_on(kInCoroutines, after_a_request), kBeyondAfterARequest);
  const std::size_t heap_after_a_request = heap_in_use();
  const std::size_t all = kInCoroutines + kBeyond;
  for (std::size_t i = after_a_request; i < all; ++i) {
    connect_one();
  }
  worker_->run_for(50ms);
  const std::size_t heap_before_a_request = heap_in_use();

  // Every connection answers, the ones waiting in their record as well, and again.
  EXPECT_EQ(request_on(0, all), all);
  EXPECT_EQ(request_on(kInCoroutines, all), kBeyond);

  const double per_idle_after =
      static_cast<double>(heap_after_a_request - heap_before) / kBeyondAfterARequest;
  const double per_idle_before = static_cast<double>(heap_before_a_request - heap_after_a_request) /
                                 (kBeyond - kBeyondAfterARequest);
  if (under_address_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's allocator keeps no count of the heap in use";
  }
  std::printf(
      "[ memory   ] bytes of heap per connection waiting in its record: %.0f after a request, "
      "%.0f before the first\n",
      per_idle_after, per_idle_before);
  // The record and the set's slot; the coroutine's frames alone would be a kilobyte.
  EXPECT_LT(per_idle_after, 400.0);
  EXPECT_LT(per_idle_before, 400.0);
}

TEST_F(ConnectionReadinessTest, WaitingConnectionsEndWithTheirClientOrWithTheWorker) {
  const std::size_t all = kInCoroutines + kBeyond;
  for (std::size_t i = 0; i < all; ++i) {
    connect_one();
  }
  ASSERT_EQ(request_on(0, all), all);
  const std::size_t descriptors = test_support::open_descriptors();

  // Every other client leaves, among those waiting in their coroutine and those beyond.
  std::size_t left = 0;
  for (std::size_t i = 0; i < all; i += 2) {
    ::close(clients_[i]);
    clients_[i] = -1;
    ++left;
  }
  // Each leaving client takes its own descriptor and, once the server has seen it go, the
  // server's one with it.
  EXPECT_TRUE(run_until([&] { return test_support::open_descriptors() == descriptors - 2 * left; }))
      << test_support::open_descriptors() << " descriptors open, " << descriptors - 2 * left
      << " expected";

  // The worker ends with the rest still waiting: each of them is closed.
  worker_.reset();
  std::size_t ended = 0;
  for (std::size_t i = 1; i < all; i += 2) {
    ended += ended_by_server(i) ? 1 : 0;
  }
  EXPECT_EQ(ended, all - left);
}

}  // namespace
