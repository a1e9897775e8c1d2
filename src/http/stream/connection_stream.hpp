#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/reply_writer.hpp"
#include "http/stream/buffer_pool.hpp"
#include "http/stream/transport.hpp"

namespace http {

inline constexpr std::size_t kReadBufferSize = 4096;
// Room for a reply head with a body of several kilobytes, so that both leave in one send: a small
// file, or a listing page of a hundred entries (about 4.2 KiB with its chunk lines), which
// otherwise took two sends, each of them also costing the client's side its delivery.
inline constexpr std::size_t kWriteBufferSize = 8192;
// How much of a file body one look at the page cache covers before it is sent from there; what
// the socket does not take at once is looked at again.
inline constexpr std::int64_t kFileSendWindow = std::int64_t{1} << 20;
// The piece of a file body read on a blocking thread when it is not in memory.
inline constexpr std::size_t kWaitedFilePiece = std::size_t{64} * 1024;
static_assert(kReadBufferSize <= kPooledBlockSize && kWriteBufferSize <= kPooledBlockSize,
              "the read and write buffers are pooled blocks");

enum class FillResult {
  ok,      // new bytes are in the read buffer
  end,     // end of stream, or the header-size budget ran out
  failed,  // network error
  full,    // the read buffer holds kReadBufferSize unconsumed bytes already
};

// One connection's byte stream with its read buffer and its write buffer. Both buffers are
// taken from the per-thread buffer pool only while they are needed, so an idle connection holds
// neither.
class ConnectionStream {
 public:
  // The transport stays with the caller, who keeps it for longer than the stream: the
  // connection's coroutine frame holds it already, and a copy of its own would cost every idle
  // connection the transport's size once more.
  explicit ConnectionStream(Transport& transport) : transport_(transport) {}
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;
  ~ConnectionStream() { close(); }

  // --- reading ---

  // Unconsumed bytes in the read buffer.
  [[nodiscard]] std::string_view buffered() const {
    return {read_buffer_.get() + read_begin_, read_end_ - read_begin_};
  }
  void consume(std::size_t count);

  // Reads what the transport has (waiting for at least one byte) into the free room of the read
  // buffer, after moving unconsumed bytes to its front. While it waits, the connection holds its
  // read buffer only when its transport does not track readiness and few connections of this
  // thread do so; see parked_reads.
  asio::awaitable<FillResult> fill();
  // The same without waiting, for when the next bytes have most likely arrived: reads what the
  // transport holds now; nothing when it holds nothing yet, which `fill` then waits for. An awaited
  // read costs a coroutine frame and a round through the worker's queue.
  std::optional<FillResult> fill_at_once();
  // Waits until the transport has bytes, reading none, with the read buffer given back meanwhile
  // if it holds nothing; not a coroutine of its own. For a transport that tracks readiness, where
  // `fill_at_once` then reads them.
  asio::awaitable<void> wait_readable(asio::error_code& error) {
    release_idle_read_buffer();
    return transport_.wait_readable(error);
  }

  // While a budget is set, reads take at most that many more bytes from the transport in all;
  // once it is used up, reads report the end of the stream.
  void set_read_budget(std::int64_t bytes) { budget_ = bytes; }
  void clear_read_budget() { budget_.reset(); }
  [[nodiscard]] bool read_budget_used_up() const { return budget_ && *budget_ <= 0; }

  // --- writing ---

  // Appends to the write buffer, sending it whenever it fills. False once any write failed.
  asio::awaitable<bool> write(std::string_view bytes);
  // Sends the write buffer. `more` tells the kernel that more bytes follow at once.
  asio::awaitable<bool> flush(bool more = false);
  // The same two without waiting, for the usual case that costs no wait, since every awaited
  // call costs a coroutine frame: `write_at_once` appends the bytes when they fit in the free
  // room of the write buffer, `flush_at_once` sends the buffer when the transport takes all of it
  // now. False when nothing was done or bytes are left, which the awaited call then finishes.
  bool write_at_once(std::string_view bytes);
  bool flush_at_once(bool more = false);
  // Free room in the write buffer, for callers that fill it in place (then `commit`).
  char* write_space(std::size_t& room);
  void commit(std::size_t count) { write_used_ += count; }
  [[nodiscard]] std::size_t write_buffered() const { return write_used_; }
  // Sends `count` bytes of the file from `offset` straight from the page cache, where they are
  // in memory; bytes that are not are read on a blocking thread of the worker and sent from
  // there, while only this connection waits. Returns the bytes sent: fewer when the file ended
  // early or the connection failed.
  asio::awaitable<std::int64_t> send_file(BodyFile file, std::int64_t offset, std::int64_t count);
  [[nodiscard]] bool write_failed() const { return write_failed_; }

  // --- idle and closing ---

  // Give the buffers back to the pool while nothing of them is in use.
  void release_idle_write_buffer();
  void release_idle_read_buffer();
  // Shuts down the sending side, waits for the lingering close time, then closes.
  asio::awaitable<void> close_lingering() { return transport_.close_lingering(); }
  void close() { transport_.close(); }

 private:
  // Makes the free room at the end of the read buffer ready for a read and returns its size;
  // 0, with the result to report in `without_room`, when no byte may be read now.
  std::size_t make_read_room(FillResult& without_room);
  // Counts `got` received bytes into the buffer, or turns the receive's error into the result.
  FillResult take_received(std::size_t got, const asio::error_code& error);
  // Waits until the transport takes more bytes; a failed wait marks the output as failed.
  asio::awaitable<void> wait_writable();
  asio::awaitable<bool> send_all(const char* data, std::size_t size, bool more);

  Transport& transport_;
  PooledBuffer read_buffer_;
  std::size_t read_begin_ = 0;
  std::size_t read_end_ = 0;
  std::optional<std::int64_t> budget_;

  PooledBuffer write_buffer_;
  std::size_t write_used_ = 0;
  bool write_failed_ = false;
};

}  // namespace http
