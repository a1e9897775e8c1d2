/*
 * Hands out a request body piece by piece from the connection's stream, framed by a declared
 * length or by the chunked coding. read and discard both go through read_raw, which settles the
 * failed, ended and empty-buffer cases before it picks the framing. The framing readers copy from
 * the stream's buffered bytes and consume just what belongs to the body, so the bytes of a next
 * request stay in the stream. They share the ended and failed flags, which nothing here clears
 * again.
 */
#include "http/request_body.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "http/hex_digit.hpp"

namespace http {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Sixteen hexadecimal digits fill 64 bits exactly, so the sum built up in read_chunked cannot
// wrap.
constexpr std::size_t kMaxChunkSizeDigits = 16;

}  // namespace

BodyRead ConnectionRequestBody::fail() {
  failed_ = true;
  return BodyRead{0, false, true};
}

asio::awaitable<BodyRead> ConnectionRequestBody::read(std::span<char> buffer) {
  if (continue_armed_ && !continue_sent_ && !continue_disabled_ && !ended_ && !failed_) {
    // Set before the first suspension, so the interim reply goes out at most once.
    continue_sent_ = true;
    co_await stream_.write(kContinue);
    co_await stream_.flush();
  }
  co_return co_await read_raw(buffer);
}

asio::awaitable<BodyRead> ConnectionRequestBody::read_raw(std::span<char> buffer) {
  if (failed_) {
    co_return BodyRead{0, false, true};
  }
  // An empty buffer reports the current state without touching the stream; the readers below can
  // count on room for at least one byte.
  if (ended_ || buffer.empty()) {
    co_return BodyRead{0, ended_, false};
  }
  if (chunked_) {
    co_return co_await read_chunked(buffer);
  }
  co_return co_await read_declared(buffer);
}

asio::awaitable<bool> ConnectionRequestBody::more() {
  if (!stream_.buffered().empty()) {
    co_return true;
  }
  const FillResult result = co_await stream_.fill();
  // Whatever kept the stream from filling counts as a failure, since callers ask only while the
  // body still owes bytes.
  if (result != FillResult::ok) {
    failed_ = true;
    co_return false;
  }
  co_return true;
}

asio::awaitable<BodyRead> ConnectionRequestBody::read_declared(std::span<char> buffer) {
  const bool has_bytes = co_await more();
  if (!has_bytes) {
    co_return BodyRead{0, false, true};
  }
  const std::string_view available = stream_.buffered();
  // The smallest of three limits: with room for 4096, 1000 bytes buffered and 300 remaining, 300
  // are copied and 700 stay in the stream.
  const std::size_t count =
      std::min({buffer.size(), available.size(), static_cast<std::size_t>(remaining_)});
  std::memcpy(buffer.data(), available.data(), count);
  stream_.consume(count);
  remaining_ -= static_cast<std::int64_t>(count);
  ended_ = remaining_ == 0;
  co_return BodyRead{count, ended_, false};
}

asio::awaitable<BodyRead> ConnectionRequestBody::read_chunked(std::span<char> buffer) {
  // Framing is consumed without returning, so one call may pass a chunk's end and the next size
  // line before it has data to give.
  for (;;) {
    switch (chunk_state_) {
      case ChunkState::size_line: {
        // The size line has to fit the read buffer, line feed included, with room to spare.
        std::string_view available = stream_.buffered();
        const std::size_t line_feed = available.substr(0, kReadBufferSize - 1).find('\n');
        if (line_feed == std::string_view::npos) {
          if (available.size() >= kReadBufferSize - 1) {
            co_return fail();
          }
          const FillResult filled = co_await stream_.fill();
          if (filled != FillResult::ok) {
            co_return fail();
          }
          continue;
        }
        std::string_view line = available.substr(0, line_feed);
        if (!line.empty() && line.back() == '\r') {
          line.remove_suffix(1);
        }
        // A chunk extension is cut off and ignored: "1a;x=y" leaves "1a", which the loop below
        // turns into 1 * 16 + 10 = 26.
        line = line.substr(0, line.find(';'));
        if (line.empty() || line.size() > kMaxChunkSizeDigits) {
          co_return fail();
        }
        std::uint64_t size = 0;
        for (char c : line) {
          const int digit = hex_digit_value(c);
          if (digit < 0) {
            co_return fail();
          }
          size = size * 16 + static_cast<std::uint64_t>(digit);
        }
        stream_.consume(line_feed + 1);
        if (size == 0) {
          chunk_state_ = ChunkState::trailer;
        } else if (size > static_cast<std::uint64_t>(INT64_MAX)) {
          // remaining_ is signed, so a size in the upper half of the 64-bit range is refused and
          // cannot turn negative.
          co_return fail();
        } else {
          remaining_ = static_cast<std::int64_t>(size);
          chunk_state_ = ChunkState::data;
        }
        continue;
      }
      case ChunkState::data: {
        const bool has_bytes = co_await more();
        if (!has_bytes) {
          co_return BodyRead{0, false, true};
        }
        const std::string_view available = stream_.buffered();
        const std::size_t count =
            std::min({buffer.size(), available.size(),
                      static_cast<std::size_t>(std::min<std::int64_t>(remaining_, INT64_MAX))});
        std::memcpy(buffer.data(), available.data(), count);
        stream_.consume(count);
        remaining_ -= static_cast<std::int64_t>(count);
        if (remaining_ == 0) {
          chunk_state_ = ChunkState::data_end;
        }
        // Not reported as the end even after the last data: only the zero-size chunk and its
        // trailer, met by a later read, set ended_.
        co_return BodyRead{count, false, false};
      }
      case ChunkState::data_end: {
        while (stream_.buffered().size() < 2) {
          const FillResult filled = co_await stream_.fill();
          if (filled != FillResult::ok) {
            co_return fail();
          }
        }
        if (stream_.buffered().substr(0, 2) != "\r\n") {
          co_return fail();
        }
        stream_.consume(2);
        chunk_state_ = ChunkState::size_line;
        continue;
      }
      case ChunkState::trailer: {
        // Trailer fields are skipped; the whole section has to fit the read buffer.
        const std::string_view available = stream_.buffered();
        // Nothing is consumed before the blank line is found, so the scan restarts here after each
        // fill. For "X: 1\r\n\r\n" position ends at 8.
        std::size_t position = 0;
        bool complete = false;
        while (position < available.size()) {
          const std::size_t line_feed = available.find('\n', position);
          if (line_feed == std::string_view::npos) {
            break;
          }
          const std::size_t length = line_feed - position;
          const bool empty_line = length == 0 || (length == 1 && available[position] == '\r');
          position = line_feed + 1;
          if (empty_line) {
            complete = true;
            break;
          }
        }
        if (complete) {
          stream_.consume(position);
          ended_ = true;
          co_return BodyRead{0, true, false};
        }
        if (available.size() >= kReadBufferSize) {
          co_return fail();
        }
        const FillResult filled = co_await stream_.fill();
        if (filled != FillResult::ok) {
          co_return fail();
        }
        continue;
      }
    }
  }
}

asio::awaitable<DiscardResult> ConnectionRequestBody::discard(std::int64_t limit) {
  DiscardResult result;
  std::array<char, 2048> scratch{};
  // A chunked body of exactly limit bytes stops the loop before its zero-size chunk is read, so
  // ended stays false; a declared body of that size does report its end.
  while (result.bytes < limit && !ended_ && !failed_) {
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(limit - result.bytes, static_cast<std::int64_t>(scratch.size())));
    // Goes past read on purpose of its effect: throwing a body away does not send the interim
    // reply that invites the client to transmit it.
    const BodyRead got = co_await read_raw(std::span<char>(scratch.data(), room));
    result.bytes += static_cast<std::int64_t>(got.size);
  }
  result.ended = ended_;
  result.failed = failed_;
  co_return result;
}

}  // namespace http
