// Request bodies as the connection reads them, declared-length and chunked: the outcome (the
// decoded bytes, whether the body ended or failed, and the bytes left for the next request) is
// the same whatever buffer size the handler reads with, and a body chunked by the encoding
// rules decodes back to exactly its payload.
//
// The first input byte picks the coding (bit 0: chunked, else a declared length taken from the
// next byte) and a read size; the rest is what the client sends, in one piece, and then the end
// of the stream.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "http/request/request_body.hpp"
#include "http/stream/connection_stream.hpp"
#include "http/stream/memory_stream.hpp"
#include "property_check.hpp"

namespace {

struct Outcome {
  std::string decoded;
  bool ended = false;
  bool failed = false;
  std::string left_over;  // what the connection reads after the body

  bool operator==(const Outcome&) const = default;
};

asio::awaitable<void> read_body(http::ConnectionStream& stream, std::int64_t declared_length,
                                std::size_t read_size, Outcome& outcome) {
  http::ConnectionRequestBody body(stream, declared_length);
  std::vector<char> buffer(read_size);
  for (;;) {
    const http::BodyRead read = co_await body.read(std::span<char>(buffer));
    require(read.size <= buffer.size(), "a read fits its buffer");
    outcome.decoded.append(buffer.data(), read.size);
    if (read.end || read.failed) {
      outcome.ended = read.end;
      outcome.failed = read.failed;
      break;
    }
    require(read.size > 0, "a read that neither ends nor fails delivers bytes");
  }
  require(body.ended() == outcome.ended && body.failed() == outcome.failed,
          "the body remembers how it stopped");
  if (outcome.ended) {
    for (;;) {
      outcome.left_over.append(stream.buffered());
      stream.consume(stream.buffered().size());
      if (co_await stream.fill() != http::FillResult::ok) {
        break;
      }
    }
  }
}

Outcome read_sent(std::string_view sent, std::int64_t declared_length, std::size_t read_size) {
  Outcome outcome;
  asio::io_context io;
  http::MemoryStream transport(io.get_executor());
  transport.push_input(sent);
  transport.end_input();
  {
    http::ConnectionStream stream(transport);
    asio::co_spawn(io, read_body(stream, declared_length, read_size, outcome), asio::detached);
    io.run();
  }
  return outcome;
}

// Chunk sizes follow the payload's own bytes, so short and long chunks and extensions all occur.
std::string chunked(std::string_view payload) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  std::size_t position = 0;
  while (position < payload.size()) {
    const std::size_t length = std::min<std::size_t>(
        payload.size() - position, 1 + static_cast<unsigned char>(payload[position]) % 300);
    std::string digits;
    for (std::size_t value = length; value != 0; value /= 16) {
      digits.insert(digits.begin(), kHex[value % 16]);
    }
    out.append(digits);
    if (length % 3 == 0) {
      out.append(";name=value");
    }
    out.append("\r\n");
    out.append(payload.substr(position, length));
    out.append("\r\n");
    position += length;
  }
  out.append("0\r\nTrailer: x\r\n\r\n");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Larger inputs add nothing the parser has not seen.
  if (size < 2 || size > 8192) {
    return 0;
  }
  const bool is_chunked = (data[0] & 1) != 0;
  const std::size_t read_size = 1 + (data[0] >> 1) % 64;
  const std::int64_t declared_length = is_chunked ? -1 : data[1];
  const std::string_view sent(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Outcome whole = read_sent(sent, declared_length, http::kReadBufferSize);
  require(whole.decoded.size() <= sent.size(), "decoding never adds bytes");
  require(read_sent(sent, declared_length, read_size) == whole,
          "the outcome does not depend on the read size");
  if (!is_chunked) {
    const bool complete = sent.size() >= static_cast<std::size_t>(declared_length);
    require(whole.ended == complete && whole.failed == !complete,
            "a declared body ends exactly when its bytes arrived");
    if (complete) {
      require(whole.decoded == sent.substr(0, whole.decoded.size()) &&
                  whole.decoded.size() == static_cast<std::size_t>(declared_length),
              "a declared body is its bytes");
      require(whole.left_over == sent.substr(whole.decoded.size()),
              "the next request starts right after a declared body");
    }
    return 0;
  }

  const std::string encoded = chunked(sent) + "NEXT";
  const Outcome round_trip = read_sent(encoded, -1, read_size);
  require(round_trip.ended && !round_trip.failed, "a well-formed chunked body ends");
  require(round_trip.decoded == sent, "a chunked body decodes to its payload");
  require(round_trip.left_over == "NEXT", "the next request starts after the trailer");
  return 0;
}
