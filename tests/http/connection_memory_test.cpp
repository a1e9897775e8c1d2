// Whole requests through the connection loop over bytes in memory: how the client's bytes are
// cut into segments, and how little the client takes at a time, change nothing on the wire.

#include "http/connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/stream/memory_stream.hpp"

namespace {

// Handlers set their own Date, so that replies compare byte for byte.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// Answers with the method, the path and the request body, read in small pieces.
class EchoHandler : public http::Handler {
 public:
  // A body longer than three bytes takes several reads, so "hello" crosses at least one boundary
  // between reads, whatever segments the client's bytes came in.
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    std::string body;
    std::array<char, 3> buffer{};
    for (;;) {
      const http::BodyRead got = co_await request.body->read(buffer);
      // Appended before the end is checked, so that bytes arriving together with the end are kept.
      body.append(buffer.data(), got.size);
      if (got.end || got.failed) {
        break;
      }
    }
    reply.header().set("Date", std::string(kDate));
    reply.header().set("Content-Type", "text/plain");
    std::string text = request.method + " " + request.path;
    // A request without a body gets no trailing space: "GET /a", but "POST /c hello".
    if (!body.empty()) {
      text.append(" ").append(body);
    }
    co_await reply.write(text);
  }
};

// Answers "hello" without reading the request body.
class HelloHandler : public http::Handler {
 public:
  // The unread body is left to the connection, which has to read it away or close before another
  // request can be taken from the same bytes.
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request&) override {
    reply.header().set("Date", std::string(kDate));
    reply.header().set("Content-Type", "text/plain");
    co_await reply.write("hello");
  }
};

// Answers with a body of `size` bytes written in pieces of 100, so that it goes out chunked.
class LongBodyHandler : public http::Handler {
 public:
  // The size is the length of each reply's body, not a total for the connection.
  explicit LongBodyHandler(std::size_t size) : size_(size) {}
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    reply.header().set("Date", std::string(kDate));
    reply.header().set("Content-Type", "text/plain");
    // The last piece is cut to what remains, so the body is exactly size_ bytes. It repeats the
    // last letter of the path, which lets a test tell the reply to /a from the reply to /b.
    for (std::size_t written = 0; written < size_; written += 100) {
      co_await reply.write(
          std::string(std::min<std::size_t>(100, size_ - written), request.path.back()));
    }
  }

 private:
  std::size_t size_;
};

// What the client's side saw, taken from the transport once the event loop has returned.
struct Served {
  std::string output;
  bool closed = false;
  bool lingered = false;
};

// Serves one connection whose client sends `pieces` one after another and then ends its side;
// the server's sends take at most `send_room` bytes before they must wait.
Served serve_pieces(http::Handler& handler, const std::vector<std::string_view>& pieces,
                    std::size_t send_room = 0) {
  // Declared before the transport, which uses its executor, and so destroyed after it.
  asio::io_context io;
  http::MemoryStream transport(io.get_executor());
  for (const std::string_view piece : pieces) {
    transport.push_input(piece);
  }
  // All input and its end are queued before the loop runs, so the connection meets the end of the
  // stream after the last piece and does not wait for more.
  transport.end_input();
  // Zero means that no limit is set on the transport.
  if (send_room > 0) {
    transport.limit_send_room(send_room);
  }
  // The connection keeps a reference to its log for its whole life.
  const http::LogSink log;
  // Set on completion, also when the coroutine ends with an exception, since the handler does not
  // look at the pointer. It is captured by reference and has to outlive io.run().
  bool finished = false;
  asio::co_spawn(io, http::serve_connection(transport, "client", handler, log),
                 [&](const std::exception_ptr&) { finished = true; });
  io.run();
  EXPECT_TRUE(finished);
  return {transport.output(), transport.closed(), transport.lingered()};
}

// Builds the exact bytes expected, in the order the header fields are sent. With `head` set the
// body is left out but its length stays: the reply to HEAD /b declares 7 bytes, the size of "HEAD
// /b", and carries none.
std::string reply_200(std::string_view version, std::string_view body,
                      std::string_view connection = "", bool head = false) {
  std::string reply = std::string(version) +
                      " 200 OK\r\nContent-Type: text/plain\r\nDate: " + std::string(kDate) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!connection.empty()) {
    reply.append("Connection: ").append(connection).append("\r\n");
  }
  return reply.append("\r\n").append(head ? "" : body);
}

TEST(ConnectionMemoryTest, PipelinedRequestsAreAnsweredAlikeHoweverTheBytesArrive) {
  struct Row {
    std::string name;
    std::string input;
    std::string output;
  };
  // Each row covers a change between requests on one connection. In the first, /never stands after
  // a request with Connection: close and gets no reply. In the second, the 1.1 request without
  // Host is refused and ends a connection that was being kept alive. In the third, the stray CR LF
  // before GET /i is skipped, and the interim 100 reply is expected even when the body arrives
  // together with its head.
  const std::vector<Row> rows = {
      {"GET, HEAD, declared and chunked bodies, then close",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\nHEAD /b HTTP/1.1\r\nHost: x\r\n\r\n"
       "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
       "POST /d HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
       "GET /e HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /never HTTP/1.1\r\n\r\n",
       reply_200("HTTP/1.1", "GET /a") + reply_200("HTTP/1.1", "HEAD /b", "", true) +
           reply_200("HTTP/1.1", "POST /c hello") + reply_200("HTTP/1.1", "POST /d abc") +
           reply_200("HTTP/1.1", "GET /e", "close")},
      {"1.0 keep-alive, then a head the connection refuses",
       "GET /f HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /g HTTP/1.1\r\n\r\n",
       reply_200("HTTP/1.0", "GET /f", "keep-alive") +
           "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
           "400 Bad Request: missing required Host header"},
      {"100-continue and the end of the stream after the last request",
       "POST /h HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi"
       "\r\nGET /i HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n" + reply_200("HTTP/1.1", "POST /h hi") +
           reply_200("HTTP/1.1", "GET /i")},
  };
  EchoHandler handler;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string_view input = row.input;
    // The uncut run is compared with the written-out reply first, so a wrong expectation shows
    // here before the cuts are tried.
    const Served whole = serve_pieces(handler, {input});
    EXPECT_EQ(whole.output, row.output);
    EXPECT_TRUE(whole.closed);
    EXPECT_FALSE(whole.lingered);
    // Runs from 1 to size - 1, so both pieces hold at least one byte and every boundary is tried,
    // including those inside CR LF pairs and chunk size lines. The pieces are views into
    // row.input, which outlives each run.
    for (std::size_t split = 1; split < input.size(); ++split) {
      SCOPED_TRACE("split at byte " + std::to_string(split));
      const Served served = serve_pieces(handler, {input.substr(0, split), input.substr(split)});
      // Asserted rather than expected, so that the first failing cut ends the test and is not
      // repeated for the cuts after it.
      ASSERT_EQ(served.output, row.output);
      ASSERT_TRUE(served.closed);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < input.size(); ++i) {
      bytes.push_back(input.substr(i, 1));
    }
    EXPECT_EQ(serve_pieces(handler, bytes).output, row.output) << "one byte at a time";
  }
}

TEST(ConnectionMemoryTest, BodiesAndHeadsBeyondTheLimitsEndInALingeringClose) {
  const std::string fill_start = "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: ";
  // Sized so that the whole head, with its closing four bytes, is 1052673 bytes long, one more
  // than 1052672.
  const std::string oversized_head =
      fill_start + std::string(1052672 + 1 - fill_start.size() - 4, 'a') + "\r\n\r\n";
  struct Row {
    std::string name;
    std::string input;
    std::string output;
    bool lingered;
  };
  // The first body declares 300000 bytes but only ten arrive: the reply still goes out, marked
  // close. In the last row all ten bytes of the body are there, so they can be dropped and the
  // second request is found right behind them.
  const std::vector<Row> rows = {
      {"an unread body above the allowance",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\nsome of it",
       reply_200("HTTP/1.1", "hello", "close"), true},
      {"a head above the size limit", oversized_head,
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "431 Request Header Fields Too Large",
       true},
      {"a small unread body is read away and the connection goes on",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
       "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
       reply_200("HTTP/1.1", "hello") + reply_200("HTTP/1.1", "hello"), false},
  };
  HelloHandler handler;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Served served = serve_pieces(handler, {row.input});
    EXPECT_EQ(served.output, row.output);
    EXPECT_TRUE(served.closed);
    EXPECT_EQ(served.lingered, row.lingered);
  }
}

TEST(ConnectionMemoryTest, RepliesWaitForRoomWhenTheClientTakesLittleAtATime) {
  // Long enough to be sent chunked through several writes of the write buffer.
  LongBodyHandler handler(10000);
  const std::string_view input =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const Served unlimited = serve_pieces(handler, {input});
  // These two checks make sure that the input exercises what the test is about. The handler writes
  // 100 bytes at a time, so an unbroken run of 2048 shows that writes are joined into larger
  // chunks; it also shows that the second request was answered.
  ASSERT_NE(unlimited.output.find("Transfer-Encoding: chunked"), std::string::npos);
  ASSERT_NE(unlimited.output.find(std::string(2048, 'b')), std::string::npos);
  // Rooms from a single byte to several thousand cut the output at different places, within chunk
  // size lines as well as within data. The run without a limit is the reference.
  for (const std::size_t room : {1, 7, 100, 4095, 5000}) {
    SCOPED_TRACE("send room " + std::to_string(room));
    const Served served = serve_pieces(handler, {input}, room);
    EXPECT_EQ(served.output, unlimited.output);
    EXPECT_TRUE(served.closed);
  }
}

TEST(ConnectionMemoryTest, AnIdleConnectionWaitsForItsNextRequest) {
  EchoHandler handler;
  asio::io_context io;
  http::MemoryStream transport(io.get_executor());
  // The connection keeps a reference to its log for its whole life.
  const http::LogSink log;
  bool finished = false;
  asio::co_spawn(io, http::serve_connection(transport, "client", handler, log),
                 [&](const std::exception_ptr&) { finished = true; });
  transport.push_input("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  // Runs what is ready and returns, where run() would go on waiting for the connection; the test
  // can then look at the output while the connection is idle.
  io.poll();
  EXPECT_EQ(transport.output(), reply_200("HTTP/1.1", "GET /a"));
  EXPECT_FALSE(finished);

  // The head is cut inside the name of the Host field, so nothing can be answered until the rest
  // arrives.
  transport.push_input("GET /b HTTP/1.1\r\nHo");
  io.poll();
  transport.push_input("st: x\r\n\r\n");
  io.poll();
  // The transport's output accumulates, so the first reply is still in front of the second.
  EXPECT_EQ(transport.output(), reply_200("HTTP/1.1", "GET /a") + reply_200("HTTP/1.1", "GET /b"));
  EXPECT_FALSE(finished);
  EXPECT_FALSE(transport.closed());

  // The end of the input wakes the waiting connection, which then finishes and closes, so run()
  // can return.
  transport.end_input();
  io.run();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(transport.closed());
}

}  // namespace
