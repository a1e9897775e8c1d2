/*
 * Drives an HTTP server with hand-written request bytes and compares its replies, mostly byte for
 * byte. Each test wraps a coroutine in a ScriptedHandler, starts an in-process server on it and
 * talks to it through raw client connections, so the handler side and the wire side of one
 * exchange are both under the test's control. The handler is declared before the server in each
 * test and so outlives it. Where a test asks whether a connection is still usable, it sends
 * another request or probes with single bytes, and some of those checks depend on sleeps.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/handler.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::exchange;
using test_support::InProcessServer;
using test_support::mask_date;
using test_support::RawClient;

// A handler whose behaviour each test supplies.
class ScriptedHandler : public http::Handler {
 public:
  using Script = std::function<asio::awaitable<void>(http::ReplyWriter&, http::Request&)>;
  explicit ScriptedHandler(Script script) : script_(std::move(script)) {}
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    co_await script_(reply, request);
  }

 private:
  // A lambda coroutine reaches its captures through the closure object, not through its own frame,
  // so script_ has to stay alive until the awaited script has finished.
  Script script_;
};

asio::awaitable<void> hello(http::ReplyWriter& reply, http::Request&) {
  reply.header().set("Content-Type", "text/plain");
  co_await reply.write("hello");
}

// Reads the whole request body and answers with it.
asio::awaitable<void> echo_body(http::ReplyWriter& reply, http::Request& request) {
  std::string body;
  std::array<char, 1000> buffer{};
  for (;;) {
    const http::BodyRead got = co_await request.body->read(buffer);
    // Bytes are kept before the flags are looked at, so data that comes together with the end or a
    // failure is not lost. A failed read also ends the loop, so a broken body is still answered
    // with status 200 and what had arrived; ChunkedRequestBodies relies on that.
    body.append(buffer.data(), got.size);
    if (got.end || got.failed) {
      break;
    }
  }
  reply.header().set("Content-Type", "text/plain");
  co_await reply.write(body);
}

const std::string kHello =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\nContent-Length: 5\r\n\r\nhello";

// Begins with the CR LF that ends the status line. These replies carry neither Date nor
// Content-Length, so they are compared unmasked and their text ends where the connection does.
const std::string kErrorHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// Whether the server still takes bytes on the connection: after a plain close the second send
// meets the reset that the first one provoked.
bool still_accepts_bytes(RawClient& client) {
  // Leaves stray bytes on the connection, so no proper request can follow on it. The pause below
  // gives the peer's reset time to arrive before the second send.
  if (!client.send("x")) {
    return false;
  }
  std::this_thread::sleep_for(50ms);
  return client.send("x");
}

TEST(ConnectionTest, ProtocolErrorRepliesByteForByte) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  struct Row {
    std::string request;
    std::string reply;
  };
  // Rows with an explanation after the colon expect it in both the status line and the body; the
  // bare ones expect 400 Bad Request in both. The 501 row has a body text of its own. The HTTP/1.0
  // requests, too, are answered with an HTTP/1.1 status line.
  const std::vector<Row> rows = {
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request: missing required Host header" +
                                     kErrorHeaders +
                                     "400 Bad Request: missing required Host header"},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", "HTTP/1.1 400 Bad Request: malformed Host header" +
                                                  kErrorHeaders +
                                                  "400 Bad Request: malformed Host header"},
      {"GET / HTTP/1.0\r\nHost : x\r\n\r\n", "HTTP/1.1 400 Bad Request: invalid header name" +
                                                 kErrorHeaders +
                                                 "400 Bad Request: invalid header name"},
      {"GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + kErrorHeaders +
           "505 HTTP Version Not Supported: unsupported protocol version"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented" + kErrorHeaders + "Unsupported transfer encoding"},
      {"GET  / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kErrorHeaders + "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kErrorHeaders + "400 Bad Request"},
      {"GET / HTTP/1.0\r\nX: \x01\r\n\r\n",
       "HTTP/1.1 400 Bad Request" + kErrorHeaders + "400 Bad Request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(exchange(server.port(), row.request), row.reply);
  }
}

TEST(ConnectionTest, EndOfStreamBeforeAndInsideAHead) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  {
    RawClient client(server.port());
    client.shutdown_write();
    EXPECT_EQ(client.read_until_close(), "");
  }
  {
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\nHost: x\r\n");
    client.shutdown_write();
    EXPECT_EQ(client.read_until_close(),
              "HTTP/1.1 400 Bad Request" + kErrorHeaders + "400 Bad Request");
  }
}

TEST(ConnectionTest, PlainErrorClosesAtOnce) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  // The end of the stream is seen in a lingering close too, so it proves little alone. The probe
  // after the pause tells the two apart: here the bytes must be refused, in HeaderSizeLimit they
  // are still taken.
  EXPECT_TRUE(client.closed_by_peer());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(still_accepts_bytes(client));
}

// total counts the whole head, from request line to blank line. It must be at least 37, the 33
// bytes of start plus the 4 of end; below that the unsigned subtraction wraps and the string
// constructor throws. For 1040000 the fill is 1039963 bytes.
std::string head_of_size(std::size_t total) {
  const std::string start = "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(total - start.size() - end.size(), 'a') + end;
}

TEST(ConnectionTest, HeaderSizeLimit) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  {
    RawClient client(server.port());
    client.send(head_of_size(1040000));
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
  }
  {
    RawClient client(server.port());
    // The two sizes bracket the limit without fixing it exactly: 1040000 bytes pass and 1052673
    // are refused.
    client.send(head_of_size(1052672 + 1));
    const std::string reply = client.read_reply();
    EXPECT_EQ(reply, "HTTP/1.1 431 Request Header Fields Too Large" + kErrorHeaders +
                         "431 Request Header Fields Too Large");
    EXPECT_TRUE(client.closed_by_peer());
    // The sending side is shut, but the connection lingers before it is closed.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(still_accepts_bytes(client));
    // With the pauses inside the probe, the server must still take bytes about 150 ms after the
    // end of the stream and refuse them by about 1400 ms. A changed linger time has to stay
    // between those two.
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(still_accepts_bytes(client));
  }
}

TEST(ConnectionTest, ExpectationFailed) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  // Unlike the protocol errors above, this reply has a Date and a length and takes the version of
  // the request. The handler does not show in it: no hello, no Content-Type.
  EXPECT_EQ(mask_date(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nExpect: foo\r\n\r\n")),
            "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(mask_date(exchange(server.port(), "GET / HTTP/1.0\r\nExpect: foo\r\n\r\n")),
            "HTTP/1.0 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST(ConnectionTest, ContinueIsSentOnTheFirstBodyRead) {
  ScriptedHandler handler(echo_body);
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The interim reply is exactly 25 bytes, 21 of status line and two CR LF. The client holds its
  // body back until then, so the handler's read is what must trigger it.
  EXPECT_EQ(client.read_bytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  EXPECT_EQ(mask_date(client.read_reply()), kHello);
  // The body was read to its end, so the connection stays usable.
  client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(mask_date(client.read_reply()), kHello);
}

TEST(ConnectionTest, ContinueIsIgnoredOnHttp10) {
  ScriptedHandler handler(echo_body);
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello");
  // Reading everything up to the close would reveal a 100 Continue in front of the final reply.
  // HTTP/1.0 without keep-alive closes by itself, so this read ends.
  EXPECT_EQ(mask_date(client.read_until_close()),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 5\r\n\r\nhello");
}

TEST(ConnectionTest, NoContinueOnceTheReplyHasBegun) {
  ScriptedHandler handler([](http::ReplyWriter& reply, http::Request&) -> asio::awaitable<void> {
    co_await reply.write("x");
  });
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // The handler never reads the body: no interim reply, and the connection is not reused.
  const std::string reply = mask_date(client.read_reply());
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 1\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nx");
  client.send("hello");
  EXPECT_TRUE(client.closed_by_peer());
}

TEST(ConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  ScriptedHandler handler(
      [](http::ReplyWriter& reply, http::Request& request) -> asio::awaitable<void> {
        co_await reply.write(request.path);
      });
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(test_support::body_of(client.read_reply()), "/first");
  EXPECT_EQ(test_support::body_of(client.read_reply()), "/second");
}

TEST(ConnectionTest, Http10KeepAlive) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  EXPECT_EQ(mask_date(exchange(server.port(), "GET / HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 5\r\n\r\nhello");
  RawClient client(server.port());
  for (int i = 0; i < 2; ++i) {
    client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(mask_date(client.read_reply()),
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
              "Content-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
  }
}

TEST(ConnectionTest, Http10TransferEncodingEndsTheConnection) {
  ScriptedHandler handler(echo_body);
  InProcessServer server(handler);
  RawClient client(server.port());
  // The coding is ignored: the body is the 4 bytes the length says, and the chunked-looking
  // rest is never read as a request.
  client.send(
      "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
      "Content-Length: 4\r\n\r\n0\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // The four bytes are 0, CR, LF, CR. The LF that follows and the GET stay unanswered, and
  // although keep-alive was asked for, the reply does not grant it.
  EXPECT_EQ(mask_date(client.read_until_close()),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 4\r\n\r\n0\r\n\r");
}

// Long replies: shows where they first differ instead of printing them whole.
void expect_same_bytes(const std::string& actual, const std::string& expected) {
  // The four-iterator form stops at the end of the shorter string, so position is at most either
  // size and the substr calls below cannot throw. If one string is a prefix of the other, position
  // is the shorter length.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto position = static_cast<std::size_t>(a - actual.begin());
  // Starts 40 bytes before the difference, so byte 100 is shown within bytes 60 to 139; the test
  // for 40 keeps the unsigned subtraction from wrapping.
  const std::size_t from = position > 40 ? position - 40 : 0;
  EXPECT_TRUE(actual == expected) << "sizes " << actual.size() << " and " << expected.size()
                                  << ", first difference at byte " << position << ": got \""
                                  << actual.substr(from, 80) << "\", expected \""
                                  << expected.substr(from, 80) << "\"";
}

// Writes `size` bytes of 'a' in pieces of at most 100 bytes.
ScriptedHandler::Script generated_body(std::size_t size) {
  return [size](http::ReplyWriter& reply, http::Request&) -> asio::awaitable<void> {
    reply.header().set("Content-Type", "text/plain");
    for (std::size_t written = 0; written < size;) {
      // The last piece is what remains: 2049 bytes are twenty pieces of 100 and one of 49. No
      // single write is near the buffer size, so the replies depend on the running total.
      const std::size_t piece = std::min<std::size_t>(100, size - written);
      co_await reply.write(std::string(piece, 'a'));
      written += piece;
    }
  };
}

// 2048 bytes is the most that is held back until the handler ends, which lets the server state the
// length. With one byte more it has to send the head first, and the body goes out chunked: 800 hex
// is 2048, then a chunk of 1.
TEST(ConnectionTest, BodyBufferBoundary) {
  {
    ScriptedHandler handler(generated_body(2048));
    InProcessServer server(handler);
    expect_same_bytes(mask_date(exchange(server.port(),
                                         "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
                      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
                      "Content-Length: 2048\r\nConnection: close\r\n\r\n" +
                          std::string(2048, 'a'));
  }
  ScriptedHandler handler(generated_body(2049));
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  expect_same_bytes(mask_date(client.read_reply()),
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n800\r\n" +
                        std::string(2048, 'a') + "\r\n1\r\na\r\n0\r\n\r\n");
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");  // still open
  EXPECT_NE(client.read_reply().find("\r\n0\r\n\r\n"), std::string::npos);
  // HTTP/1.0 has no chunked coding, so the long body is ended by closing the connection, and the
  // keep-alive asked for cannot be granted.
  expect_same_bytes(
      mask_date(exchange(server.port(), "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")),
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n\r\n" +
          std::string(2049, 'a'));
}

TEST(ConnectionTest, LargeSingleWriteIsOneChunk) {
  ScriptedHandler handler([](http::ReplyWriter& reply, http::Request&) -> asio::awaitable<void> {
    reply.header().set("Content-Type", "text/plain");
    co_await reply.write("ab");
    co_await reply.write(std::string(5000, 'b'));
  });
  InProcessServer server(handler);
  // The first chunk is the filled buffer, ab and 2046 of the b's. The other 5000 - 2046 = 2954
  // bytes, b8a in hex, go out as one chunk instead of being cut into pieces of 2048.
  EXPECT_EQ(
      mask_date(exchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
      "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n800\r\nab" +
          std::string(2046, 'b') + "\r\nb8a\r\n" + std::string(2954, 'b') + "\r\n0\r\n\r\n");
}

TEST(ConnectionTest, UnreadRequestBodies) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  {
    RawClient client(server.port());
    client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
  }
  {
    RawClient client(server.port());
    // The body is announced but not sent. The reply must come without waiting for it, and the
    // connection is given up, because reaching a next request would mean reading through 300000
    // bytes first.
    client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n");
    EXPECT_EQ(mask_date(client.read_reply()),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
              "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    EXPECT_TRUE(client.closed_by_peer());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(still_accepts_bytes(client));
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(still_accepts_bytes(client));
  }
  {
    // A chunked body is skipped like a declared one.
    RawClient client(server.port());
    // Skipping has to step over the chunk extension and the trailer as well, up to the last blank
    // line, for the GET behind them to be found.
    client.send(
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3;ext=1\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
  }
}

TEST(ConnectionTest, ChunkedRequestBodies) {
  ScriptedHandler handler(echo_body);
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nhe\r\n3;x=y\r\nllo\r\n0\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply()), kHello);

  struct Row {
    std::string name;
    std::string body;
  };
  // Seventeen digits still spell the value 2, so it is the number of digits that is refused. In
  // the row after it, the two bytes he are taken and an x stands where CR is due.
  const std::vector<Row> malformed = {
      {"not hexadecimal", "2x\r\nhe\r\n0\r\n\r\n"},
      {"seventeen digits", "00000000000000002\r\nhe\r\n0\r\n\r\n"},
      {"data not followed by CR LF", "2\r\nhex\r\n0\r\n\r\n"},
      {"size line too long", "2;" + std::string(5000, 'e') + "\r\nhe\r\n0\r\n\r\n"},
      {"trailer too long", "0\r\nX: " + std::string(5000, 't') + "\r\n\r\n"},
  };
  for (const Row& row : malformed) {
    SCOPED_TRACE(row.name);
    RawClient broken(server.port());
    broken.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + row.body);
    const std::string reply = broken.read_until_close();
    // The handler saw the failure; the connection does not go on after the reply.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  }
}

TEST(ConnectionTest, CrLfAfterPostIsTolerated) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  {
    RawClient client(server.port());
    client.send(
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab\r\nGET / HTTP/1.1\r\nHost: "
        "x\r\n\r\n");
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
  }
  {
    RawClient client(server.port());
    // After a POST body one extra CR LF is skipped; after a GET the same two bytes count as an
    // empty request line and get a 400.
    client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(mask_date(client.read_reply()), kHello);
    EXPECT_EQ(client.read_until_close(),
              "HTTP/1.1 400 Bad Request" + kErrorHeaders + "400 Bad Request");
  }
}

TEST(ConnectionTest, HandlerHeadersAreSortedAndSanitised) {
  ScriptedHandler handler([](http::ReplyWriter& reply, http::Request&) -> asio::awaitable<void> {
    reply.header().set("X-Zed", "last");
    // CR and LF each become a space and the ends are trimmed, which gives a, two spaces,
    // Set-Cookie: b. The value thus stays in one header line.
    reply.header().set("X-Inject", " a\r\nSet-Cookie: b\n ");
    reply.header().add("Accept-Ranges", "bytes");
    reply.header().add("Accept-Ranges", "none");
    reply.header().set("Bad Name", "dropped");
    reply.header().set("Content-Type", "text/plain");
    // The first status fixes the head. X-Late and the later 500 leave no trace in the reply,
    // though the body can still be written.
    reply.set_status(404);
    reply.header().set("X-Late", "ignored");
    reply.set_status(500);
    co_await reply.write("gone");
  });
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nAccept-Ranges: none\r\n"
            "Content-Type: text/plain\r\nX-Inject: a  Set-Cookie: b\r\nX-Zed: last\r\n"
            "Date: <date>\r\nContent-Length: 4\r\n\r\ngone");
  const auto lines = server.log_lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("http: ")) << lines[0];
}

TEST(ConnectionTest, WriteErrors) {
  // Filled by the handler, so it is declared first and outlives it. It ends up with three entries,
  // one from /204 and two from /short.
  std::vector<http::WriteStatus> seen;
  ScriptedHandler handler(
      [&seen](http::ReplyWriter& reply, http::Request& request) -> asio::awaitable<void> {
        if (request.path == "/204") {
          reply.set_status(204);
          seen.push_back(co_await reply.write("x"));
        } else {
          reply.header().set("Content-Length", "3");
          seen.push_back(co_await reply.write("ab"));
          // 2 + 2 is more than the 3 declared. The write is refused whole: not even the c that
          // would still fit is sent.
          seen.push_back(co_await reply.write("cd"));
        }
      });
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET /204 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply(false)), "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n");
  client.send("GET /short HTTP/1.1\r\nHost: x\r\n\r\n");
  // Two of three declared bytes went out; the connection cannot be reused after that.
  EXPECT_EQ(mask_date(client.read_until_close()),
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nDate: <date>\r\nContent-Type: text/plain; "
            "charset=utf-8\r\n\r\nab");
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(http::describe(seen[0]),
            "http: request method or response status code does not allow body");
  EXPECT_EQ(seen[1], http::WriteStatus::ok);
  EXPECT_EQ(http::describe(seen[2]), "http: wrote more than the declared Content-Length");
}

TEST(ConnectionTest, HeadRepliesCarryNoBody) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  // The length is that of the body hello wrote, though none of it is sent. If it were, the
  // leftover would spoil the reply to the GET that follows.
  EXPECT_EQ(mask_date(client.read_reply(false)),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 5\r\n\r\n");
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply()), kHello);
}

TEST(ConnectionTest, StatusesWithoutBody) {
  ScriptedHandler handler(
      [](http::ReplyWriter& reply, http::Request& request) -> asio::awaitable<void> {
        reply.header().set("Content-Type", "text/html");
        // The same three headers are set for each status, and the status decides which survive:
        // 304 loses type and length, 204 loses the length alone, and 200 to a HEAD keeps them all.
        reply.header().set("Content-Length", "12");
        reply.header().set("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
        reply.set_status(std::stoi(request.path.substr(1)));
        // Without a co_ keyword in its body the lambda would not be a coroutine and would return
        // no awaitable.
        co_return;
      });
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET /304 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply(false)),
            "HTTP/1.1 304 Not Modified\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Date: <date>\r\n\r\n");
  client.send("GET /204 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply(false)),
            "HTTP/1.1 204 No Content\r\nContent-Type: text/html\r\n"
            "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nDate: <date>\r\n\r\n");
  // Both left the connection open.
  client.send("HEAD /200 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply(false)),
            "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/html\r\n"
            "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nDate: <date>\r\n\r\n");
}

TEST(ConnectionTest, HandlerThatThrows) {
  ScriptedHandler handler(
      [](http::ReplyWriter& reply, http::Request& request) -> asio::awaitable<void> {
        if (request.path == "/boom") {
          // 3000 bytes exceed the 2048 of the body buffer, so head and chunk are passed on before
          // the throw. The short write after it fits and stays behind.
          co_await reply.write(std::string(3000, 'x'));
          co_await reply.write("held back in the body buffer");
          throw std::runtime_error("boom");
        }
        co_await hello(reply, request);
      });
  InProcessServer server(handler);
  // Opened before the failure and used again at the end, to show that a throwing handler costs its
  // own connection and not this one.
  RawClient other(server.port());
  other.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(other.read_reply()), kHello);

  RawClient client(server.port());
  client.send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string reply = client.read_until_close();
  // The header and the first chunk had reached the write buffer and go out; what the body
  // buffer held does not, and the chunked coding is never ended.
  const std::string head = mask_date(reply.substr(0, reply.find("\r\n\r\n") + 4));
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
  // bb8 is 3000 in hex. The missing zero chunk is how a client learns that the reply was cut
  // short.
  EXPECT_TRUE(test_support::body_of(reply) == "bb8\r\n" + std::string(3000, 'x') + "\r\n");

  const auto lines = server.log_lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("http: panic serving 127.0.0.1:")) << lines[0];
  EXPECT_NE(lines[0].find(": boom\n"), std::string::npos) << lines[0];
  // The trace after the line feed names what failed and in which request.
  EXPECT_NE(lines[0].find("GET /boom HTTP/1.1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("std::runtime_error"), std::string::npos) << lines[0];
  EXPECT_LE(lines[0].size(), 65536U + 200U);

  other.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(other.read_reply()), kHello);
}

// The read a body file is handed over with, as the files layer's host code does it.
std::size_t read_at(http::NativeFileHandle file, char* data, std::size_t size,
                    std::int64_t offset) {
  // pread takes its offset as an argument and leaves the descriptor's position alone. An error and
  // the end of the file both come back as 0 bytes.
  const ssize_t got = ::pread(file, data, size, static_cast<off_t>(offset));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

TEST(ConnectionTest, WriteFileSmallAndLarge) {
  test_support::ScratchDir dir;
  std::string small = "small file body\n";
  std::string large;
  for (int i = 0; large.size() < std::size_t{3} * 1024 * 1024; ++i) {
    large += std::to_string(i) + ",";
  }
  const auto small_path = dir.write_file("small.txt", small);
  const auto large_path = dir.write_file("large.txt", large);
  ScriptedHandler handler(
      [&](http::ReplyWriter& reply, http::Request& request) -> asio::awaitable<void> {
        const auto& path = request.path == "/small" ? small_path : large_path;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const std::int64_t size = request.path == "/small" ? std::ssize(small) : std::ssize(large);
        // Without a declared length the server falls back to chunked coding, which the third
        // target checks.
        if (request.raw_query != "chunked") {
          reply.header().set("Content-Length", std::to_string(size - 7));
        }
        reply.header().set("Content-Type", "text/plain");
        // Starting at byte 7 shows that the offset is honoured; the length must shrink by the same
        // 7. The descriptor has to stay open until the await is done.
        co_await reply.write_file({fd, read_at}, 7, size - 7);
        ::close(fd);
      });
  InProcessServer server(handler);
  RawClient client(server.port());
  for (const std::string target : {"/small", "/large", "/large?chunked"}) {
    SCOPED_TRACE(target);
    client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string reply = client.read_reply(true, 10s);
    const std::string& file = target.starts_with("/small") ? small : large;
    if (target.ends_with("chunked")) {
      ASSERT_EQ(test_support::header_value(reply, "Transfer-Encoding"), "chunked");
      std::string decoded;
      const std::string body = test_support::body_of(reply);
      std::string_view rest = body;
      while (true) {
        const std::size_t line_end = rest.find("\r\n");
        ASSERT_NE(line_end, std::string_view::npos);
        const std::size_t size = std::stoul(std::string(rest.substr(0, line_end)), nullptr, 16);
        if (size == 0) {
          break;
        }
        decoded.append(rest.substr(line_end + 2, size));
        // Drops the size line, its CR LF, the data and the CR LF behind it. For 3, CR LF, abc, CR
        // LF that is 1 + 2 + 3 + 2 = 8 bytes.
        rest.remove_prefix(line_end + 2 + size + 2);
      }
      EXPECT_TRUE(decoded == file.substr(7));
    } else {
      EXPECT_EQ(test_support::header_value(reply, "Content-Length"),
                std::to_string(file.size() - 7));
      EXPECT_TRUE(test_support::body_of(reply) == file.substr(7));
    }
  }
}

// Random bytes and mutations of good heads, each on a connection of its own, while one
// kept-alive connection goes on being served correctly.
TEST(ConnectionTest, SurvivesRandomAndMutatedHeads) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler, 4);
  RawClient steady(server.port());
  // A fixed seed makes each run send the same inputs, so a failing round can be repeated.
  std::mt19937 random(20240611);
  const std::vector<std::string> seeds = {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /a?b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "GET http://h:1/p HTTP/1.0\r\nConnection: keep-alive\r\nX: a\r\n b\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nz",
  };
  const std::string alphabet =
      " :\r\n\t/?%#*HTTP1.0GETPOSThost-content-length,chunked0123456789\x01\x7f\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string input = seeds[random() % seeds.size()];
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations; ++m) {
      // An empty input gets position 0, as a remainder by zero is undefined. Inserting at 0 works
      // on an empty string; the cases that overwrite or erase a byte check that there is one.
      const std::size_t at = input.empty() ? 0 : random() % input.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 4) {
        case 0:
          if (!input.empty()) input[at] = c;
          break;
        case 1: input.insert(at, 1, c); break;
        case 2:
          if (!input.empty()) input.erase(at, 1 + random() % 8);
          break;
        default: input = input.substr(0, at); break;
      }
    }
    if (round % 10 == 0) {
      input.clear();
      for (std::size_t n = random() % 200; n > 0; --n) {
        input.push_back(static_cast<char>(random() % 256));
      }
    }
    RawClient client(server.port());
    client.send(input);
    // Many inputs are incomplete requests. Ending the sending side tells the server that no more
    // will come, so it has to answer or close rather than wait.
    client.shutdown_write();
    const std::string reply = client.read_until_close(3s);
    ASSERT_TRUE(client.closed_by_peer(10ms)) << "connection left open for: " << input;
    ASSERT_TRUE(reply.empty() || reply.starts_with("HTTP/1.")) << reply;
    if (round % 100 == 0) {
      steady.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_EQ(mask_date(steady.read_reply()), kHello);
    }
  }
}

// Only so many connections of a worker wait holding a read buffer; the ones that waited longest
// give theirs back. Those connections must lose nothing: neither one that waits with nothing
// read nor one that holds the first bytes of its next request.
TEST(ConnectionTest, ManyWaitingConnectionsAreAllAnsweredExactly) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler, 1);
  constexpr std::size_t kConnections = 400;
  const std::string head = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<RawClient> clients;
  clients.reserve(kConnections);
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.emplace_back(server.port());
    ASSERT_TRUE(clients.back().connected());
    // Every other one waits with three bytes of its next request already read.
    if (i % 2 == 1) {
      ASSERT_TRUE(clients.back().send(head + head.substr(0, 3)));
    }
  }
  std::this_thread::sleep_for(100ms);
  for (int round = 0; round < 2; ++round) {
    // Requests go out on all 400 connections before this round's first reply is read, so the
    // server does not get them one by one in step with the client. The started ones send just what
    // follows GET.
    for (std::size_t i = 0; i < kConnections; ++i) {
      const bool started = round == 0 && i % 2 == 1;
      ASSERT_TRUE(clients[i].send(started ? head.substr(3) : head));
    }
    for (std::size_t i = 0; i < kConnections; ++i) {
      // A started connection is owed two replies in the first round, one for the head sent during
      // setup and one for the head completed now. That makes 600 replies in round 0 and 400 in
      // round 1.
      const int replies = round == 0 && i % 2 == 1 ? 2 : 1;
      for (int reply = 0; reply < replies; ++reply) {
        ASSERT_EQ(mask_date(clients[i].read_reply()), kHello) << "connection " << i;
      }
    }
  }
}

}  // namespace
