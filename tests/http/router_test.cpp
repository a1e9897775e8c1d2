/*
 * Drives the router without a connection: requests are built by hand, a recording reply keeps what
 * was written, and a counting body stands for the request body. answer_of ties these together and
 * runs the handler's coroutine to its end on a private io_context, so a test gets a plain Answer
 * back. The registered handlers write their own name as the body, which shows where a request was
 * sent. The tests cover redirects to the canonical path, CONNECT, the asterisk target, pattern
 * lookup and registrations that end the process.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace {

// What a handler did to its reply.
struct Answer {
  http::HeaderMap headers;
  // Stays empty if the handler sets no status, which the tests tell apart from a status set
  // explicitly.
  std::optional<int> status;
  std::string body;
  bool body_limit_hit = false;
};

// A reply writer that keeps what the handler did, for running handlers without a connection.
class RecordingReply : public http::ReplyWriter {
 public:
  http::HeaderMap& header() override { return answer.headers; }
  void set_status(int code) override {
    // The first status wins and later calls have no effect.
    if (!answer.status) {
      answer.status = code;
    }
  }
  asio::awaitable<http::WriteStatus> write(std::string_view bytes) override {
    answer.body.append(bytes);
    co_return http::WriteStatus::ok;
  }
  // Discards the file and reports zero bytes, so file replies leave no trace in the recorded body.
  asio::awaitable<std::int64_t> write_file(http::BodyFile, std::int64_t, std::int64_t) override {
    co_return 0;
  }
  void mark_body_limit_hit() override { answer.body_limit_hit = true; }

  Answer answer;
};

// A request body of `size` bytes, handed out in pieces no larger than the reader's buffer, that
// can be made to fail after a number of bytes.
class CountingBody : public http::RequestBody {
 public:
  // With the default for fail_after the body never fails, as no body here reaches SIZE_MAX bytes.
  explicit CountingBody(std::size_t size, std::size_t fail_after = SIZE_MAX)
      : size_(size), fail_after_(fail_after) {}

  asio::awaitable<http::BodyRead> read(std::span<char> buffer) override {
    // The failure comes on the read after the last good byte, and carries none itself. With size
    // 5000 and fail_after 100, reads deliver 100 bytes in all and the next one fails.
    if (delivered_ >= fail_after_) {
      co_return http::BodyRead{0, false, true};
    }
    // Neither subtraction can wrap: delivered_ never passes size_, and the check above has made
    // sure that it is below fail_after_.
    const std::size_t n = std::min({buffer.size(), size_ - delivered_, fail_after_ - delivered_});
    std::fill_n(buffer.data(), n, 'x');
    delivered_ += n;
    // The end is reported together with the last bytes, not by an extra empty read. A body of size
    // 0 ends on its first read.
    co_return http::BodyRead{n, delivered_ == size_, false};
  }

  // Lets a test see how much of the body was really asked for.
  [[nodiscard]] std::size_t delivered() const { return delivered_; }

 private:
  std::size_t size_;
  std::size_t fail_after_;
  std::size_t delivered_ = 0;
};

class RecordingHandler : public http::Handler {
 public:
  explicit RecordingHandler(std::string name) : name_(std::move(name)) {}

  // Notes the path and query as the router passed them on, so a test can see whether they were
  // altered on the way.
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    seen_paths.push_back(request.path);
    seen_queries.push_back(request.raw_query);
    co_await reply.write(name_);
  }

  std::vector<std::string> seen_paths;
  std::vector<std::string> seen_queries;

 private:
  std::string name_;
};

// co_spawn only queues the coroutine; context.run() executes it and returns when no work is left.
// The references therefore stay valid throughout. An exception from the handler is stored by the
// completion callback and thrown again here, so that it reaches the test.
void run(http::Handler& handler, http::ReplyWriter& reply, http::Request& request) {
  asio::io_context context;
  std::exception_ptr failure;
  asio::co_spawn(context, handler.serve(reply, request),
                 [&](const std::exception_ptr& e) { failure = e; });
  context.run();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

Answer answer_of(http::Handler& handler, http::Request request, http::RequestBody* body = nullptr) {
  CountingBody empty(0);
  // The request holds a bare pointer, so a handler always finds a body to read. The empty one
  // lives in this function and outlasts the run.
  request.body = body != nullptr ? body : &empty;
  RecordingReply reply;
  run(handler, reply, request);
  return reply.answer;
}

// No parser is involved, so target and path are set separately and have to be kept consistent by
// the caller; the path is the decoded form.
http::Request make_request(std::string method, std::string target, std::string path,
                           std::string raw_query = "") {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.path = std::move(path);
  request.raw_query = std::move(raw_query);
  return request;
}

class RouterDispatch : public ::testing::Test {
 protected:
  // The pattern "/" takes any path that starts with a slash, so a request that does not reach this
  // handler was answered by the router itself.
  RouterDispatch() { router.handle("/", files); }

  Answer dispatch(http::Request request, http::RequestBody* body = nullptr) {
    return answer_of(router, std::move(request), body);
  }

  // Shared with the router, so tests can still look at the recorded paths after a dispatch.
  std::shared_ptr<RecordingHandler> files = std::make_shared<RecordingHandler>("files");
  http::Router router;
};

TEST_F(RouterDispatch, CanonicalPathsReachTheHandlerUnchanged) {
  // "/a%2Fb" arrives decoded as "/a/b", which is canonical.
  for (const char* path : {"/", "/a/b", "/a/b/", "/index.html", "/a b"}) {
    const Answer reply = dispatch(make_request("GET", path, path, "q=1"));
    EXPECT_EQ(reply.body, "files") << path;
    EXPECT_FALSE(reply.status.has_value()) << path;
  }
  EXPECT_EQ(files->seen_paths,
            (std::vector<std::string>{"/", "/a/b", "/a/b/", "/index.html", "/a b"}));
  EXPECT_EQ(files->seen_queries.back(), "q=1");
  // OPTIONS is routed like any method when the target is a path.
  EXPECT_EQ(dispatch(make_request("OPTIONS", "/index.html", "/index.html")).body, "files");
}

// The path is cleaned and the raw query put back: "/a/../b" with "x=1" redirects to "/b?x=1". GET
// gets a short HTML body, HEAD the same content type without the body, and POST neither of them.
TEST_F(RouterDispatch, RedirectHeadersAndBodyDependOnTheMethod) {
  const Answer get = dispatch(make_request("GET", "/a/../b?x=1", "/a/../b", "x=1"));
  ASSERT_EQ(get.status, 301);
  EXPECT_EQ(get.headers.get("Location"), "/b?x=1");
  EXPECT_EQ(get.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body, "<a href=\"/b?x=1\">Moved Permanently</a>.\n\n");

  const Answer head = dispatch(make_request("HEAD", "/a/./b", "/a/./b"));
  ASSERT_EQ(head.status, 301);
  EXPECT_EQ(head.headers.get("Location"), "/a/b");
  EXPECT_EQ(head.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.body, "");

  const Answer post = dispatch(make_request("POST", "//x//y/", "//x//y/"));
  ASSERT_EQ(post.status, 301);
  EXPECT_EQ(post.headers.get("Location"), "/x/y/");
  EXPECT_FALSE(post.headers.contains("Content-Type"));
  EXPECT_EQ(post.body, "");

  // An absolute-form target without a path has an empty request path.
  const Answer absolute = dispatch(make_request("GET", "http://example.com", ""));
  ASSERT_EQ(absolute.status, 301);
  EXPECT_EQ(absolute.headers.get("Location"), "/");

  // A redirect is answered before any handler is called.
  EXPECT_TRUE(files->seen_paths.empty());
}

// CONNECT skips the redirect, so "/a/../b" arrives with its dots. The authority form has an empty
// path, which not even "/" matches, hence the 404.
TEST_F(RouterDispatch, ConnectIsRoutedWithItsPathAsItStands) {
  const Answer dotted = dispatch(make_request("CONNECT", "/a/../b", "/a/../b"));
  EXPECT_EQ(dotted.body, "files");
  EXPECT_EQ(files->seen_paths, (std::vector<std::string>{"/a/../b"}));

  const Answer authority = dispatch(make_request("CONNECT", "host:443", ""));
  EXPECT_EQ(authority.status, 404);
  EXPECT_EQ(authority.body, "404 page not found\n");
  EXPECT_EQ(authority.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(files->seen_paths.size(), 1U);
}

// Methods are compared with case, so "options" is refused like GET. The close header is sent for
// HTTP/1.1 and 2.0 but not for 1.0.
TEST_F(RouterDispatch, AsteriskTargetOtherThanOptionsIsRefused) {
  struct Case {
    const char* method;
    int major;
    int minor;
    bool close;
  };
  for (const Case& c : {Case{"GET", 1, 1, true}, Case{"options", 1, 1, true},
                        Case{"PRI", 2, 0, true}, Case{"GET", 1, 0, false}}) {
    http::Request request = make_request(c.method, "*", "*");
    request.major = c.major;
    request.minor = c.minor;
    const Answer reply = dispatch(std::move(request));
    EXPECT_EQ(reply.status, 400) << c.method;
    EXPECT_EQ(reply.body, "") << c.method;
    // get gives an empty string for a header that is not there, so this also checks that HTTP/1.0
    // has none.
    EXPECT_EQ(reply.headers.get("Connection"), c.close ? "close" : "") << c.method;
    EXPECT_FALSE(reply.body_limit_hit);
  }
  EXPECT_TRUE(files->seen_paths.empty());
}

// The allowance is 4096 bytes, and one byte more is read to learn whether the body goes on. A
// chunked body of exactly 4096 bytes is thus within it, while one of 100000 is given up after 4097
// and the connection marked to close.
TEST_F(RouterDispatch, ServerWideOptionsDiscardsUpToTheAllowance) {
  struct Case {
    std::int64_t declared;  // -1: chunked
    std::size_t body_size;
    std::size_t fail_after;
    bool limit_hit;
    std::size_t at_most_read;
  };
  const std::vector<Case> cases = {
      {0, 0, SIZE_MAX, false, 0},
      {10, 10, SIZE_MAX, false, 10},
      {4096, 4096, SIZE_MAX, false, 4096},
      {-1, 4096, SIZE_MAX, false, 4096},
      {4097, 4097, SIZE_MAX, true, 4097},
      {-1, 100000, SIZE_MAX, true, 4097},
      {1000000, 1000000, SIZE_MAX, true, 4097},
      // A body that breaks off ends the discarding; the reply is still a plain 200.
      {5000, 5000, 100, false, 100},
  };
  for (const Case& c : cases) {
    CountingBody body(c.body_size, c.fail_after);
    http::Request request = make_request("OPTIONS", "*", "*");
    request.declared_length = c.declared;
    const Answer reply = dispatch(std::move(request), &body);
    EXPECT_FALSE(reply.status.has_value()) << c.declared;
    EXPECT_EQ(reply.body, "") << c.declared;
    EXPECT_EQ(reply.headers.get("Content-Length"), "0") << c.declared;
    EXPECT_EQ(reply.body_limit_hit, c.limit_hit) << c.declared;
    EXPECT_EQ(reply.headers.get("Connection"), c.limit_hit ? "close" : "") << c.declared;
    // The count is exact: for the body of 5000 bytes that breaks off at 100, min(5000, 100) gives
    // 100.
    EXPECT_EQ(body.delivered(), std::min(c.body_size, c.at_most_read)) << c.declared;
  }
  EXPECT_TRUE(files->seen_paths.empty());
}

// A pattern ending in a slash covers what lies below it, others match only themselves. "/s/deeper"
// does not start with "/s/deep/", so it falls to "/s/", and "/s" itself is covered by neither.
TEST(RouterLookup, ExactPatternThenLongestSubtreeElseNotFound) {
  http::Router router;
  auto root = std::make_shared<RecordingHandler>("root");
  auto exact = std::make_shared<RecordingHandler>("exact");
  auto shallow = std::make_shared<RecordingHandler>("shallow");
  auto deep = std::make_shared<RecordingHandler>("deep");
  // Registered shortest first, so the order of the subtree list has to come from the lengths.
  router.handle("/s/", shallow);
  router.handle("/exact", exact);
  router.handle("/s/deep/", deep);

  const std::vector<std::pair<std::string, std::string>> with_no_root = {
      {"/s/deep/x", "deep"},
      {"/s/deep/", "deep"},
      {"/s/deeper", "shallow"},
      {"/s/", "shallow"},
      {"/exact", "exact"},
      {"/s", "404 page not found\n"},
      {"/exact/x", "404 page not found\n"},
  };
  for (const auto& [path, answer] : with_no_root) {
    EXPECT_EQ(answer_of(router, make_request("GET", path, path)).body, answer) << path;
  }

  // Added last, the shortest pattern now catches the paths that gave a 404 before.
  router.handle("/", root);
  for (const auto& [path, answer] :
       std::vector<std::pair<std::string, std::string>>{{"/s", "root"}, {"/exact/x", "root"}}) {
    EXPECT_EQ(answer_of(router, make_request("GET", path, path)).body, answer) << path;
  }
}

TEST(RouterRegistrationDeathTest, BadRegistrationsEndTheProcess) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which is the sturdier way if threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto handler = std::make_shared<RecordingHandler>("h");
  // The anchors demand that the message is all that the child writes to standard error, besides
  // the exit code of 1.
  EXPECT_EXIT(
      {
        http::Router router;
        router.handle("", handler);
      },
      ::testing::ExitedWithCode(1), "^http: invalid pattern\n$");
  EXPECT_EXIT(
      {
        http::Router router;
        router.handle("/", nullptr);
      },
      ::testing::ExitedWithCode(1), "^http: nil handler\n$");
  EXPECT_EXIT(
      {
        http::Router router;
        router.handle("/a/", handler);
        router.handle("/a/", handler);
      },
      ::testing::ExitedWithCode(1), "^http: multiple registrations for /a/\n$");
}

}  // namespace
