// The connection stream: read and write buffers over the transport, from the per-thread pool.

#include "http/stream/connection_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "http/blocking_calls.hpp"
#include "http/stream/scoped_count.hpp"

namespace http {
namespace {

// As many as the pool keeps: the blocks that waiting connections hold are blocks the pool would
// otherwise keep.
constexpr std::size_t kParkedReadsPerThread = kPooledBlocksPerThread;

// The connections of this thread whose read waits on a buffer. Over a stream that does not track
// readiness (Asio's own socket operations), a connection waits for its next bytes on the buffer
// it already has, so that the read that ends the wait needs no second system call; only this many
// may do so at once, so that many idle connections cost no buffers. One that finds the bound
// reached waits for readiness without a buffer instead, which costs one system call as well: the
// reactor re-arms the socket for a bare wait where it tries a read first for a wait with a
// buffer. Sending a waiting read off its buffer instead would cost both.
std::size_t& parked_reads() {
  thread_local std::size_t parked = 0;
  return parked;
}

}  // namespace

void ConnectionStream::consume(std::size_t count) {
  read_begin_ += std::min(count, read_end_ - read_begin_);
  if (read_begin_ == read_end_) {
    read_begin_ = read_end_ = 0;
  }
}

std::size_t ConnectionStream::make_read_room(FillResult& without_room) {
  if (!read_buffer_) {
    read_buffer_ = take_pooled_buffer();
    read_begin_ = read_end_ = 0;
  }
  if (read_begin_ > 0) {
    std::memmove(read_buffer_.get(), read_buffer_.get() + read_begin_, read_end_ - read_begin_);
    read_end_ -= read_begin_;
    read_begin_ = 0;
  }
  std::size_t room = kReadBufferSize - read_end_;
  if (room == 0) {
    without_room = FillResult::full;
    return 0;
  }
  if (budget_) {
    if (*budget_ <= 0) {
      without_room = FillResult::end;
      return 0;
    }
    room = std::min(room, static_cast<std::size_t>(*budget_));
  }
  return room;
}

FillResult ConnectionStream::take_received(std::size_t got, const asio::error_code& error) {
  if (error) {
    return error == asio::error::eof ? FillResult::end : FillResult::failed;
  }
  read_end_ += got;
  if (budget_) {
    *budget_ -= static_cast<std::int64_t>(got);
  }
  return FillResult::ok;
}

std::optional<FillResult> ConnectionStream::fill_at_once() {
  FillResult without_room = FillResult::ok;
  const std::size_t room = make_read_room(without_room);
  if (room == 0) {
    return without_room;
  }
  asio::error_code error;
  const std::optional<std::size_t> got =
      transport_.receive_now({read_buffer_.get() + read_end_, room}, error);
  if (!got) {
    return std::nullopt;
  }
  return take_received(*got, error);
}

asio::awaitable<FillResult> ConnectionStream::fill() {
  for (;;) {
    FillResult without_room = FillResult::ok;
    const std::size_t room = make_read_room(without_room);
    if (room == 0) {
      co_return without_room;
    }
    asio::error_code error;
    const bool nothing_held = read_begin_ == read_end_;
    const bool tracked = transport_.tracks_readiness();
    if (tracked) {
      if (const std::optional<FillResult> filled = fill_at_once()) {
        co_return *filled;
      }
    }
    if (tracked || (nothing_held && parked_reads() >= kParkedReadsPerThread)) {
      release_idle_read_buffer();
      // Awaited here rather than in a coroutine of its own: an idle connection keeps every frame
      // of its wait suspended for as long as it idles.
      co_await transport_.wait_readable(error);
      if (error) {
        co_return FillResult::failed;
      }
      if (const std::optional<FillResult> filled = fill_at_once()) {
        co_return *filled;
      }
      continue;
    }
    std::size_t got = 0;
    {
      const ScopedCount parked(parked_reads());
      got = co_await transport_.receive({read_buffer_.get() + read_end_, room}, error);
    }
    co_return take_received(got, error);
  }
}

char* ConnectionStream::write_space(std::size_t& room) {
  if (!write_buffer_) {
    write_buffer_ = take_pooled_buffer();
    write_used_ = 0;
  }
  room = kWriteBufferSize - write_used_;
  return write_buffer_.get() + write_used_;
}

asio::awaitable<void> ConnectionStream::wait_writable() {
  asio::error_code error;
  co_await transport_.wait_writable(error);
  if (error) {
    write_failed_ = true;
  }
}

asio::awaitable<bool> ConnectionStream::send_all(const char* data, std::size_t size, bool more) {
  while (size > 0 && !write_failed_) {
    const host::IoResult sent = transport_.send_now({data, size}, more);
    if (sent.status == host::IoStatus::done) {
      data += sent.bytes;
      size -= sent.bytes;
      continue;
    }
    if (sent.status != host::IoStatus::would_block) {
      write_failed_ = true;
      break;
    }
    co_await wait_writable();
  }
  co_return !write_failed_;
}

asio::awaitable<bool> ConnectionStream::write(std::string_view bytes) {
  // Like a buffered writer: fill the buffer and send it when full; a piece at least as large as
  // the whole buffer, arriving while the buffer is empty, goes out directly without a copy.
  while (!write_at_once(bytes)) {
    if (write_failed_) {
      co_return false;
    }
    std::size_t room = 0;
    char* space = write_space(room);
    if (write_used_ == 0) {
      co_return co_await send_all(bytes.data(), bytes.size(), false);
    }
    std::memcpy(space, bytes.data(), room);
    write_used_ += room;
    bytes.remove_prefix(room);
    const bool flushed = co_await flush();
    if (!flushed) {
      co_return false;
    }
  }
  co_return true;
}

bool ConnectionStream::write_at_once(std::string_view bytes) {
  if (write_failed_ || bytes.empty()) {
    return !write_failed_;
  }
  std::size_t room = 0;
  char* space = write_space(room);
  if (bytes.size() > room) {
    return false;
  }
  std::memcpy(space, bytes.data(), bytes.size());
  write_used_ += bytes.size();
  return true;
}

bool ConnectionStream::flush_at_once(bool more) {
  if (write_used_ == 0 || write_failed_) {
    write_used_ = 0;
    return true;
  }
  const host::IoResult sent = transport_.send_now({write_buffer_.get(), write_used_}, more);
  if (sent.status == host::IoStatus::done) {
    // What the transport did not take moves to the front, for `flush` to send.
    std::memmove(write_buffer_.get(), write_buffer_.get() + sent.bytes, write_used_ - sent.bytes);
    write_used_ -= sent.bytes;
    return write_used_ == 0;
  }
  if (sent.status == host::IoStatus::would_block) {
    return false;
  }
  write_failed_ = true;
  write_used_ = 0;
  return true;
}

asio::awaitable<bool> ConnectionStream::flush(bool more) {
  while (!flush_at_once(more)) {
    co_await wait_writable();
  }
  co_return !write_failed_;
}

asio::awaitable<std::int64_t> ConnectionStream::send_file(BodyFile file, std::int64_t offset,
                                                          std::int64_t count) {
  std::int64_t sent_total = 0;
  std::unique_ptr<char[]> waited_piece;  // only for bytes that are not in memory
  while (sent_total < count && !write_failed_) {
    const std::int64_t at = offset + sent_total;
    const std::int64_t window = std::min(count - sent_total, kFileSendWindow);
    if (!file_sendable_at_once(file, at, window)) {
      // Sending them from the page cache might wait for the disk (or the network) right here, and
      // every other connection of this worker with it. They are read into memory and sent from
      // there: at once where they turn out to be in memory after all (a kernel that cannot tell
      // without reading), else on a blocking thread.
      if (!waited_piece) {
        waited_piece = std::make_unique_for_overwrite<char[]>(kWaitedFilePiece);
      }
      char* data = waited_piece.get();
      const auto size = static_cast<std::size_t>(
          std::min<std::int64_t>(window, static_cast<std::int64_t>(kWaitedFilePiece)));
      std::size_t got = read_file_at_once(file, data, size, at);
      if (got == kReadWouldWait) {
        got = co_await run_blocking(
            [file, data, size, at] { return file.read_at(file.handle, data, size, at); });
      }
      if (got == 0) {
        break;  // the file ended early or cannot be read: the reply is cut
      }
      if (!co_await send_all(data, got, sent_total + static_cast<std::int64_t>(got) < count)) {
        break;
      }
      sent_total += static_cast<std::int64_t>(got);
      continue;
    }
    const auto wanted = static_cast<std::size_t>(window);
    const host::IoResult sent = transport_.send_file_now(file, at, wanted);
    if (sent.status == host::IoStatus::done) {
      sent_total += static_cast<std::int64_t>(sent.bytes);
      continue;
    }
    if (sent.status != host::IoStatus::would_block) {
      // A failure of the file leaves the connection usable, but the reply is cut either way.
      if (sent.status == host::IoStatus::failed) {
        write_failed_ = true;
      }
      break;
    }
    co_await wait_writable();
  }
  co_return sent_total;
}

void ConnectionStream::release_idle_write_buffer() {
  if (write_buffer_ && write_used_ == 0) {
    write_buffer_.reset();
  }
}

void ConnectionStream::release_idle_read_buffer() {
  if (read_buffer_ && read_begin_ == read_end_) {
    read_buffer_.reset();
    read_begin_ = read_end_ = 0;
  }
}

}  // namespace http
