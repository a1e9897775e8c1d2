// A request's body read from its connection: a declared length, or the chunked coding decoded.

#include "http/request/request_body.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "http/request/chunked_coding.hpp"

namespace http {
namespace {

// Hands out a request's body from the stream's buffer, filling the stream only when buffered bytes
// do not suffice. A handler's read may first send the interim reply and then joins discard in
// read_raw, which picks the declared or the chunked path. Both paths count down remaining_ and
// consume only bytes of this body, so what follows stays buffered for the next request. Once set,
// ended_ and failed_ stay set and settle later reads without touching the stream.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

BodyRead ConnectionRequestBody::fail() {
  failed_ = true;
  return BodyRead{0, false, true};
}

asio::awaitable<BodyRead> ConnectionRequestBody::read(std::span<char> buffer) {
  if (continue_armed_ && !continue_sent_ && !continue_disabled_ && !ended_ && !failed_) {
    // Set before the first suspension, so that no later read sends the reply again.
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
  // An empty buffer takes nothing from the stream and is no sign of the end; ended_ alone tells
  // that.
  if (ended_ || buffer.empty()) {
    co_return BodyRead{0, ended_, false};
  }
  if (chunked_) {
    co_return co_await read_chunked(buffer);
  }
  co_return co_await read_declared(buffer);
}

// Called only while body bytes are still owed, so a stream that ends here has cut the body short
// and counts as a failure.
asio::awaitable<bool> ConnectionRequestBody::more() {
  if (!stream_.buffered().empty()) {
    co_return true;
  }
  const FillResult result = co_await stream_.fill();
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
  // With room for 4096, 1500 bytes buffered and 1000 remaining, 1000 are copied and the other 500
  // stay in the stream.
  const std::size_t count =
      std::min({buffer.size(), available.size(), static_cast<std::size_t>(remaining_)});
  std::memcpy(buffer.data(), available.data(), count);
  stream_.consume(count);
  remaining_ -= static_cast<std::int64_t>(count);
  // The end is reported together with the last bytes, unlike in a chunked body, where a separate
  // read of 0 bytes reports it.
  ended_ = remaining_ == 0;
  co_return BodyRead{count, ended_, false};
}

// A state machine that resumes where the last call stopped. For "5\r\nhello\r\n0\r\n\r\n" and a
// large enough buffer, with all of it buffered, the first read returns 5 bytes; the second passes
// the CR LF and the zero size, then returns 0 bytes with the end set.
asio::awaitable<BodyRead> ConnectionRequestBody::read_chunked(std::span<char> buffer) {
  for (;;) {
    switch (chunk_state_) {
      case ChunkState::size_line: {
        // The size line has to fit the read buffer, line feed included, with room to spare.
        const ChunkSizeLine line = parse_chunk_size_line(stream_.buffered(), kReadBufferSize - 1);
        if (line.outcome == ChunkSizeLine::Outcome::invalid) {
          co_return fail();
        }
        if (line.outcome == ChunkSizeLine::Outcome::incomplete) {
          const FillResult filled = co_await stream_.fill();
          if (filled != FillResult::ok) {
            co_return fail();
          }
          // Nothing was consumed, so the line is parsed again from its first byte.
          continue;
        }
        stream_.consume(line.length);
        // The parser refuses sizes above the signed 64-bit maximum, so the value fits. The data
        // state is entered only with remaining_ above 0.
        remaining_ = static_cast<std::int64_t>(line.size);
        chunk_state_ = line.size == 0 ? ChunkState::trailer : ChunkState::data;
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
        // Returns what is at hand rather than waiting to fill the buffer; a chunk may take several
        // reads.
        co_return BodyRead{count, false, false};
      }
      case ChunkState::data_end: {
        // CR and LF may arrive in separate fills. Both are required here, while a size line may
        // end in a bare LF.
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
        if (const auto end = trailer_section_end(available)) {
          stream_.consume(*end);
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

// Asks for at most what is left of the limit: 5000 goes as 2048, 2048 and 904 when the bytes are
// there. A chunked body whose data exactly meets the limit is not reported as ended, because its
// last chunk has not been read yet.
asio::awaitable<DiscardResult> ConnectionRequestBody::discard(std::int64_t limit) {
  DiscardResult result;
  std::array<char, 2048> scratch{};
  while (result.bytes < limit && !ended_ && !failed_) {
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(limit - result.bytes, static_cast<std::int64_t>(scratch.size())));
    const BodyRead got = co_await read_raw(std::span<char>(scratch.data(), room));
    result.bytes += static_cast<std::int64_t>(got.size);
  }
  result.ended = ended_;
  result.failed = failed_;
  co_return result;
}

}  // namespace http
