/*
 * Sends hand-written requests over a socket to an in-process server wrapped around the router, and
 * checks the replies, often byte for byte with the date masked. One recording handler sits at "/",
 * so its list of paths tells which requests the router let through and which it answered itself
 * with a redirect, a refusal or an OPTIONS reply. Several tests reuse one connection on purpose: a
 * later request that succeeds shows that the earlier one was read to its end and left the
 * connection open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/router.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"

namespace {

using test_support::mask_date;

// Stands in for the file service: answers "ok" and remembers the path of every request it got.
class PathRecorder : public http::Handler {
 public:
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    {
      // The inner scope frees the lock before co_await, as a suspended coroutine must not keep a
      // mutex that another thread may want. Recording comes before the reply, so a client that has
      // read "ok" will find its path in the list.
      const std::lock_guard lock(mutex_);
      paths_.push_back(request.path);
    }
    co_await reply.write("ok");
  }

  std::vector<std::string> paths() const {
    const std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

class RouterWire : public ::testing::Test {
 protected:
  // The body runs after server is built, so the route is added to a router the server already
  // refers to. That is in time, because clients connect in the test bodies.
  RouterWire() { router.handle("/", recorder); }

  std::shared_ptr<PathRecorder> recorder = std::make_shared<PathRecorder>();
  http::Router router;
  test_support::InProcessServer server{router};
};

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\n";
// Compared with everything read until the connection closes, so it also rules out any bytes after
// the refusal.
constexpr std::string_view kRefusal =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n";

// Cleaning turns /docs/../img into /img while the query is carried over. Location keeps & and < as
// they came, but the page escapes them for HTML, and the length of 69 counts the escaped text with
// its two line feeds.
TEST_F(RouterWire, RedirectReplyMatchesTheWorkedExampleByteForByte) {
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /docs/../img/a%20b.png?v=2&x=<1> HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Location: /img/a%20b.png?v=2&x=<1>\r\n"
            "Date: <date>\r\n"
            "Content-Length: 69\r\n"
            "\r\n"
            "<a href=\"/img/a%20b.png?v=2&amp;x=&lt;1&gt;\">Moved Permanently</a>.\n\n");
  EXPECT_TRUE(recorder->paths().empty());
}

TEST_F(RouterWire, UncleanTargetsAreRedirectedToTheirCanonicalPath) {
  // The rows fix several rules. A trailing slash survives, and %2e%2e counts as dots, which cannot
  // climb above the root. An empty query loses its question mark. %3F and %23 stay escaped, or
  // they would start a query or fragment. Raw query bytes gain lower-case escapes, while escapes
  // already there keep their capitals.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/./b", "/a/b"},
      {"//x//y/", "/x/y/"},
      {"/x/..", "/"},
      {"/x/../", "/"},
      {"/x/./", "/x/"},
      {"/%2e%2e/notes", "/notes"},
      {"/a/../b?x=1", "/b?x=1"},
      {"/a/../b?", "/b"},
      {"/a/../%3F%23", "/%3F%23"},
      {"/a/../q?n=\xC3\xA9", "/q?n=%c3%a9"},
      {"/a/../q?n=%C3%A9", "/q?n=%C3%A9"},
      {"http://example.com", "/"},
      {"http://example.com?x", "/?x"},
  };
  // Redirects keep the connection open, so one connection carries the whole table.
  test_support::RawClient client(server.port());
  for (const auto& [target, location] : cases) {
    ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: example.com\r\n\r\n"));
    const std::string reply = client.read_reply();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << target << "\n" << reply;
    EXPECT_EQ(test_support::header_value(reply, "Location"), location) << target;
  }
  EXPECT_TRUE(recorder->paths().empty());
}

// The same query takes two forms in one reply: the header needs ASCII, so C3 A9 becomes %c3%a9
// there, while the link in the page keeps the two bytes.
TEST_F(RouterWire, RawQueryBytesStayRawInThePageAndAreEscapedInLocation) {
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.send("GET /a/../q?n=\xC3\xA9 HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string reply = client.read_reply();
  EXPECT_EQ(test_support::header_value(reply, "Location"), "/q?n=%c3%a9");
  EXPECT_EQ(test_support::body_of(reply), "<a href=\"/q?n=\xC3\xA9\">Moved Permanently</a>.\n\n");
}

TEST_F(RouterWire, CanonicalPathsReachTheHandlerDecoded) {
  test_support::RawClient client(server.port());
  // An escape alone does not make a path unclean: /a%2Fb is served without a redirect and recorded
  // as /a/b, and /%41 arrives as /A.
  for (const char* target : {"/a%2Fb", "/%41", "/A", "/dir/"}) {
    ASSERT_TRUE(client.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string reply = client.read_reply();
    EXPECT_TRUE(reply.starts_with(kOk)) << target << "\n" << reply;
    EXPECT_EQ(test_support::body_of(reply), "ok") << target;
  }
  EXPECT_EQ(recorder->paths(), (std::vector<std::string>{"/a/b", "/A", "/A", "/dir/"}));
}

TEST_F(RouterWire, HeadAndPostRedirectsCarryNoBody) {
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.send("HEAD /a/./b HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(mask_date(client.read_reply(false)),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Location: /a/b\r\n"
            "Date: <date>\r\n"
            "\r\n");
  // The three body bytes have to be consumed along with the redirect. Left on the connection, they
  // would run into the next request line as abcGET.
  ASSERT_TRUE(client.send("POST /a/./b HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Location: /a/b\r\n"
            "Date: <date>\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  // Both left the connection open.
  ASSERT_TRUE(client.send("GET /after HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_TRUE(client.read_reply().starts_with(kOk));
  EXPECT_EQ(recorder->paths(), (std::vector<std::string>{"/after"}));
}

// The limit is inclusive: a body of 4096 bytes is read and the connection kept, while 4097 still
// gets 200 but with Connection: close. The GET between them shows that the 4096 bytes were not
// taken for a request.
TEST_F(RouterWire, ServerWideOptionsKeepsTheConnectionUpToTheBodyAllowance) {
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n";
  test_support::RawClient client(server.port());

  ASSERT_TRUE(client.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(mask_date(client.read_reply()), plain);

  ASSERT_TRUE(client.send("OPTIONS * HTTP/1.1\r\nHost: t\r\nContent-Length: 4096\r\n\r\n" +
                          std::string(4096, 'b')));
  EXPECT_EQ(mask_date(client.read_reply()), plain);

  ASSERT_TRUE(client.send("GET /still-open HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_TRUE(client.read_reply().starts_with(kOk));

  ASSERT_TRUE(client.send("OPTIONS * HTTP/1.1\r\nHost: t\r\nContent-Length: 4097\r\n\r\n" +
                          std::string(4097, 'b')));
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_EQ(recorder->paths(), (std::vector<std::string>{"/still-open"}));
}

TEST_F(RouterWire, ServerWideOptionsAsksForTheBodyItReads) {
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.send(
      "OPTIONS * HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The interim reply is exactly 25 bytes, 21 of status line and two line breaks, so this read
  // leaves the final reply untouched. The body is sent after it, as a waiting client would do.
  EXPECT_EQ(client.read_bytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("hello"));
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n");
}

TEST_F(RouterWire, AsteriskWithAnyOtherMethodIsRefusedAndCloses) {
  // Methods are case-sensitive, so options is not OPTIONS and is refused like GET. Each refusal
  // closes its connection, hence a new client per round.
  for (const char* method : {"options", "GET"}) {
    test_support::RawClient client(server.port());
    ASSERT_TRUE(client.send(std::string(method) + " * HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(mask_date(client.read_until_close()), kRefusal) << method;
  }
  EXPECT_TRUE(recorder->paths().empty());
}

TEST_F(RouterWire, Http2PrefaceGetsOneRefusalOnAnHttp11StatusLine) {
  // Anything read after the preface's first empty line would show up as a second reply.
  const std::string reply =
      test_support::exchange(server.port(), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_EQ(mask_date(reply), kRefusal);
  EXPECT_TRUE(recorder->paths().empty());
}

// A host:443 target does not match the "/" route and gets 404. With a path as target, CONNECT
// reaches the handler with /a/../b intact, where the other methods tested are redirected.
TEST_F(RouterWire, ConnectIsRoutedWithoutCleaning) {
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.send("CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\n\r\n"));
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\n"
            "Content-Length: 19\r\n"
            "\r\n"
            "404 page not found\n");
  ASSERT_TRUE(client.send("CONNECT /a/../b HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_TRUE(client.read_reply().starts_with(kOk));
  EXPECT_EQ(recorder->paths(), (std::vector<std::string>{"/a/../b"}));
}

}  // namespace
