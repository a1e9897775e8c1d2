/*
 * Checks how http::ConnectionRequestBody decodes a request body, by declared length or chunked,
 * from a connection whose bytes arrive one at a time. read_body queues the input on a memory
 * transport, runs a coroutine that reads until the body ends or fails, and then looks at what is
 * left for the next request. The tests compare the decoded bytes, the way the body finished and
 * those leftovers.
 */
#include "http/request/request_body.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/stream/memory_stream.hpp"

namespace {

using namespace std::chrono_literals;

// What one run of read_body saw. If the body neither ended nor failed within the time allowed,
// both flags stay false.
struct Result {
  std::string body;
  bool ended = false;
  bool failed = false;
  std::string after;  // the bytes that follow the body on the connection
};

// Delivers `input` one byte per segment and reads it as a request body of the declared length
// with reads of `read_size` bytes, so that every boundary of the coding falls between two
// arrivals at least once.
Result read_body(const std::string& input, std::int64_t declared_length, bool close_after,
                 std::size_t read_size = 7) {
  asio::io_context io;
  http::MemoryStream transport(io.get_executor());
  for (const char c : input) {
    transport.push_input(std::string_view(&c, 1));
  }
  // Ending the input lets a truncated body be noticed. Without it the reader would go on waiting
  // for bytes that never come.
  if (close_after) {
    transport.end_input();
  }
  http::ConnectionStream stream(transport);

  Result result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        http::ConnectionRequestBody body(stream, declared_length);
        // The default of 7 is smaller than the 12 bytes of "hello, world", so that body takes
        // several reads.
        std::vector<char> buffer(read_size);
        for (;;) {
          const http::BodyRead got = co_await body.read(buffer);
          // Appended before the flags are looked at, so bytes that come together with the end are
          // not lost.
          result.body.append(buffer.data(), got.size);
          if (got.end || got.failed) {
            result.ended = got.end;
            result.failed = got.failed;
            break;
          }
        }
        if (result.ended) {
          // Whatever follows must still be there for the next request.
          while (stream.buffered().size() < 4) {
            // Bytes arrive singly, so the four of "NEXT" may need several fills. The loop also
            // stops when the stream has no more to give.
            const http::FillResult filled = co_await stream.fill();
            if (filled != http::FillResult::ok) {
              break;
            }
          }
          result.after = std::string(stream.buffered());
        }
      },
      asio::detached);
  // Nothing is read until the context runs. The limit turns a reader that waits forever into
  // failed expectations instead of a hung test.
  io.run_for(10s);
  return result;
}

// A declared length of -1 stands for a chunked body. In the "chunks" row the sizes 5, 1 and 6 add
// up to the 12 bytes of "hello, world", and the extension after the semicolon is skipped; in the
// next row "A" is 10.
TEST(RequestBodyTest, DecodesAcrossEverySegmentBoundary) {
  struct Row {
    std::string name;
    std::string input;
    std::int64_t declared;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"declared length", "hello, worldNEXT", 12, "hello, world"},
      {"chunks", "5\r\nhello\r\n1;name=value\r\n,\r\n6\r\n world\r\n0\r\n\r\nNEXT", -1,
       "hello, world"},
      {"upper-case size and bare line feeds", "A\nabcdefghij\r\n0\n\nNEXT", -1, "abcdefghij"},
      {"trailer fields", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\nNEXT", -1, "abc"},
      {"sixteen digits", "0000000000000003\r\nabc\r\n0\r\n\r\nNEXT", -1, "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The input is left open, so the reader has to find the end from the framing and not from the
    // stream closing.
    const Result result = read_body(row.input, row.declared, false);
    EXPECT_EQ(result.body, row.body);
    EXPECT_TRUE(result.ended);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.after, "NEXT");
  }
}

// Covers sizes that are not plain hexadecimal, data that overruns its size, and input that stops
// early. Seventeen digits fail although their value is just 3: the limit is on the number of
// digits, and sixteen still pass above.
TEST(RequestBodyTest, MalformedOrCutShortBodiesFail) {
  struct Row {
    std::string name;
    std::string input;
    std::int64_t declared;
  };
  const std::vector<Row> rows = {
      {"declared body cut short", "hel", 5},
      {"chunk cut short", "5\r\nhel", -1},
      {"no last chunk", "3\r\nabc\r\n", -1},
      {"not hexadecimal", "g\r\nabc\r\n0\r\n\r\n", -1},
      {"space after the size", "3 \r\nabc\r\n0\r\n\r\n", -1},
      {"empty size", "\r\nabc\r\n0\r\n\r\n", -1},
      {"seventeen digits", "00000000000000003\r\nabc\r\n0\r\n\r\n", -1},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", -1},
      {"trailer never ends", "0\r\nX: 1\r\n", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = read_body(row.input, row.declared, true);
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.ended);
  }
}

// With a declared length of 0 the body ends at once, and the bytes of the following request line
// do not become part of it.
TEST(RequestBodyTest, NoBodyYieldsNothing) {
  const Result result = read_body("GET / HTTP/1.1\r\n", 0, false);
  EXPECT_TRUE(result.ended);
  EXPECT_EQ(result.body, "");
}

}  // namespace
