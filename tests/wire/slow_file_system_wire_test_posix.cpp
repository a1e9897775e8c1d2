// A request whose file system takes its time holds up its own connection and no other: the
// one-worker server below serves a small file at once while a FUSE file system mounted inside
// its document root holds another connection's read, open, lookup, examination, directory
// opening or directory reading.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_service.hpp"
#include "http/blocking_calls.hpp"
#include "support/descriptor_count.hpp"
#include "support/held_file_system.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::HeldFileSystem;
using test_support::RawClient;

// What counts as "at once" for a reply from the page cache on loopback, with room for a machine
// busy with other work; a connection held behind the file system waits until the test lets go.
constexpr auto kAtOnce = 1000ms;

// Each request on a connection of its own, which the server closes after the reply: once the
// client has read to the end, the server holds nothing more for it.
std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
}

std::string held_content(std::size_t size) {
  std::string content;
  while (content.size() < size) {
    content.append("0123456789abcdef");
  }
  return content;
}

class SlowFileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    root_.write_file("small.txt", "small\n");
    held_.emplace(root_.path() / "held");
    if (!held_->mounted()) {
      GTEST_SKIP() << held_->refusal();
    }
    // The small file's name and bytes are in the kernel's caches from here on, as a file served
    // a moment ago is.
    EXPECT_EQ(reply_to(get("/small.txt")).substr(0, 15), "HTTP/1.1 200 OK");
  }

  std::string reply_to(const std::string& request, std::chrono::milliseconds limit = kAtOnce) {
    RawClient client(server_.port());
    client.send(request);
    return client.read_until_close(limit);
  }

  // Asks for the small file while the file system holds other calls: answered at once.
  void expect_small_file_at_once() {
    const auto asked = std::chrono::steady_clock::now();
    const std::string reply = reply_to(get("/small.txt"));
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nsmall\n")) << reply;
    EXPECT_LT(took, kAtOnce);
  }

  // Reads the reply on `client`, letting the file system answer whatever it holds meanwhile.
  std::string reply_released(RawClient& client) {
    std::atomic<bool> done{false};
    std::thread releaser([this, &done] {
      while (!done.load()) {
        held_->release();
        std::this_thread::sleep_for(20ms);
      }
    });
    std::string reply = client.read_until_close(10s);
    done.store(true);
    releaser.join();
    return reply;
  }

  test_support::ScratchDir root_;
  files::FileService service_{root_.path().string(), nullptr};
  test_support::InProcessServer server_{service_, 1};
  // Made after the server and so gone before it: what it holds is answered before the server
  // stops, which waits for calls under way.
  std::optional<HeldFileSystem> held_;
};

struct SlowCall {
  const char* path;       // as requested
  const char* operation;  // the call the file system holds
  const char* name;       // on this name
  const char* body;       // of the reply once it is let go
};

TEST_F(SlowFileSystemTest, OtherConnectionsAreServedWhileTheFileSystemHoldsACall) {
  const std::string large = held_content(std::size_t{256} * 1024);
  const std::string listing = "<pre>\n<a href=\"entry.txt\">entry.txt</a>\n</pre>\n";
  const std::vector<SlowCall> calls = {
      {"/held/held-read-0.txt", "read", "held-read-0.txt", "held\n"},
      {"/held/held-read.bin", "read", "held-read.bin", large.c_str()},
      {"/held/held-open.txt", "open", "held-open.txt", "open\n"},
      {"/held/held-lookup.txt", "lookup", "held-lookup.txt", "look\n"},
      {"/held/held-stat.txt", "stat", "held-stat.txt", "stat\n"},
      {"/held/held-dir/", "opendir", "held-dir", listing.c_str()},
      {"/held/held-list/", "readdir", "held-list", listing.c_str()},
  };
  for (const SlowCall& call : calls) {
    SCOPED_TRACE(call.path);
    RawClient waiting(server_.port());
    waiting.send(get(call.path));
    ASSERT_TRUE(held_->wait_for_held(call.operation, call.name));

    expect_small_file_at_once();

    const std::string reply = reply_released(waiting);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
    EXPECT_TRUE(reply.ends_with(std::string("\r\n\r\n") + call.body)) << reply.substr(0, 200);
  }
}

TEST_F(SlowFileSystemTest, AnOpenFileIsExaminedFromWhatTheKernelHoldsAboutIt) {
  // Its attributes age at once, so examining it the ordinary way asks the file system again,
  // which holds the question. A HEAD reply needs the open and the examination, and no byte.
  const std::string reply =
      reply_to("HEAD /held/held-stat.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_EQ(test_support::header_value(reply, "Content-Length"), "5") << reply;
  EXPECT_EQ(held_->held_calls(), 0);
}

TEST_F(SlowFileSystemTest, RequestsNeedingNoWaitingAreServedWhileEveryBlockingThreadIsHeld) {
  // One more than there are threads: the last waits for a free one.
  std::vector<RawClient> waiting;
  for (std::size_t i = 0; i <= http::kBlockingThreads; ++i) {
    waiting.emplace_back(server_.port());
    waiting.back().send(get("/held/held-read-" + std::to_string(i) + ".txt"));
  }
  ASSERT_TRUE(held_->wait_for_held_calls(int{http::kBlockingThreads}));
  expect_small_file_at_once();
  expect_small_file_at_once();
  // The last read waits for a thread, not in the file system: the threads stay bounded.
  EXPECT_EQ(held_->held_calls(), int{http::kBlockingThreads});

  for (RawClient& client : waiting) {
    const std::string reply = reply_released(client);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nheld\n")) << reply;
  }
}

TEST_F(SlowFileSystemTest, AClientThatLeavesWhileItsCallWaitsLeavesNothingBehind) {
  const std::size_t before = test_support::open_descriptors();
  {
    RawClient leaving(server_.port());
    leaving.send(get("/held/held-read-0.txt"));
    ASSERT_TRUE(held_->wait_for_held("read", "held-read-0.txt"));
    leaving.reset();
  }
  expect_small_file_at_once();
  held_->release();

  // The held read returns; the connection finds its client gone, and its socket and file close.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (test_support::open_descriptors() != before &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(test_support::open_descriptors(), before);
  expect_small_file_at_once();
}

// The file system is mounted before the server starts, as a network or FUSE mount below a
// document root is, and keeps its names cached for the whole test: a name the kernel holds still
// makes the open ask the file system, which holds it.
class MountedBeforeStartTest : public testing::Test {
 protected:
  void SetUp() override {
    root_.write_file("small.txt", "small\n");
    held_.emplace(root_.path() / "held", 60.0);
    if (!held_->mounted()) {
      GTEST_SKIP() << held_->refusal();
    }
    service_.emplace(root_.path().string(), nullptr);
    server_.emplace(*service_, 1);
  }
  void TearDown() override {
    // What is held is answered before the server stops, which waits for calls under way; the
    // file system goes last, since the server's threads, started after it, share the pipe of
    // its commands, whose end tells it to go.
    if (held_) {
      held_->release();
    }
    server_.reset();
    held_.reset();
  }

  std::string reply_to(const std::string& request, std::chrono::milliseconds limit = kAtOnce) {
    RawClient client(server_->port());
    client.send(request);
    return client.read_until_close(limit);
  }

  test_support::ScratchDir root_;
  std::optional<HeldFileSystem> held_;
  std::optional<files::FileService> service_;
  std::optional<test_support::InProcessServer> server_;
};

TEST_F(MountedBeforeStartTest, AHeldOpenOfACachedNameHoldsUpNoOtherConnection) {
  // The first open answers at once and leaves the name in the kernel's caches.
  const std::string first = reply_to(get("/held/held-reopen.txt"));
  EXPECT_TRUE(first.ends_with("\r\n\r\nagain\n")) << first;
  EXPECT_TRUE(reply_to(get("/small.txt")).ends_with("\r\n\r\nsmall\n"));

  RawClient waiting(server_->port());
  waiting.send(get("/held/held-reopen.txt"));
  ASSERT_TRUE(held_->wait_for_held("open", "held-reopen.txt"));

  const auto asked = std::chrono::steady_clock::now();
  const std::string small = reply_to(get("/small.txt"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce);
  EXPECT_TRUE(small.ends_with("\r\n\r\nsmall\n")) << small;

  held_->release();
  const std::string reply = waiting.read_until_close(10s);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nagain\n")) << reply;
}

}  // namespace
