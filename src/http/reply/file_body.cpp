// The connection's reply writer's file bodies: the zero-copy path, else pieces through the body.

#include "http/reply/connection_reply_writer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "http/blocking_calls.hpp"
#include "http/reply/status_text.hpp"

namespace http {
namespace {

constexpr std::size_t kFilePieceSize = kBodyBufferSize;
static_assert(kBodyBufferSize <= kPooledBlockSize,
              "the body buffer and file pieces are pooled blocks");

// Reads the file's bytes on one of the worker's blocking threads, for bytes not in memory: only
// this connection waits for them. Its buffer is the connection's and stays put meanwhile.
auto read_waiting(BodyFile file, char* data, std::size_t size, std::int64_t offset) {
  return run_blocking(
      [file, data, size, offset] { return file.read_at(file.handle, data, size, offset); });
}

}  // namespace

asio::awaitable<std::int64_t> ConnectionReplyWriter::write_file(BodyFile file, std::int64_t offset,
                                                                std::int64_t count) {
  body_.disable_continue();
  if (status_ == 0) {
    set_status(200);
  }
  if (count <= 0 || !status_allows_body(status_) || stream_.write_failed()) {
    co_return 0;
  }
  const HeaderMap& header = reply_header_;
  const bool needs_sniffing = !header.contains("Content-Type") &&
                              header.get("Content-Encoding").empty() &&
                              header.get("Transfer-Encoding").empty();
  const bool zero_copy = !is_head() && declared_length_ >= 0 && body_buffered_ == 0 &&
                         written_ + count <= declared_length_ &&
                         (framed_ ? !chunking_ : !needs_sniffing);
  if (zero_copy) {
    if (!framed_ && !frame_at_once({})) {
      co_await frame({});
    }
    std::size_t room = 0;
    char* space = stream_.write_space(room);
    if (static_cast<std::uint64_t>(count) <= room) {
      // Small enough to leave together with the header in one write.
      std::size_t taken = 0;
      const auto wanted = static_cast<std::size_t>(count);
      while (taken < wanted) {
        char* into = space + taken;
        const std::size_t left = wanted - taken;
        const std::int64_t at = offset + static_cast<std::int64_t>(taken);
        std::size_t got = read_file_at_once(file, into, left, at);
        if (got == kReadWouldWait) {
          got = co_await read_waiting(file, into, left, at);
        }
        if (got == 0) {
          break;
        }
        taken += got;
      }
      stream_.commit(taken);
      written_ += static_cast<std::int64_t>(taken);
      co_return static_cast<std::int64_t>(taken);
    }
    if (!stream_.flush_at_once(true)) {
      co_await stream_.flush(true);
    }
    const std::int64_t sent = co_await stream_.send_file(file, offset, count);
    written_ += sent;
    co_return sent;
  }

  // Through the body buffer, as if the handler had written the pieces itself.
  // A pooled block rather than an array here: the array would make every call's frame as large.
  const PooledBuffer piece = take_pooled_buffer();
  std::int64_t taken = 0;
  while (taken < count) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(count - taken, kFilePieceSize));
    std::size_t got = read_file_at_once(file, piece.get(), wanted, offset + taken);
    if (got == kReadWouldWait) {
      got = co_await read_waiting(file, piece.get(), wanted, offset + taken);
    }
    if (got == 0) {
      break;
    }
    const WriteStatus status = co_await write(std::string_view(piece.get(), got));
    if (status != WriteStatus::ok) {
      break;
    }
    taken += static_cast<std::int64_t>(got);
  }
  co_return taken;
}

}  // namespace http
