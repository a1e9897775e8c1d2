#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>

#include "http/host/host.hpp"
#include "http/reply_writer.hpp"

namespace http {

// How long a lingering close gives the client to take what was sent before the socket closes.
inline constexpr auto kLingeringCloseWait = std::chrono::milliseconds(500);

// The transport under one connection: the accepted socket when serving (ReadinessStream where the
// worker has a readiness set, SocketStream otherwise), bytes in memory when the connection is
// driven by a test or a fuzz target (MemoryStream). The calls that wait hand back the awaitable
// of the operation underneath itself, never a coroutine of their own, so an idle connection keeps
// no more suspended frames than its socket's wait.
class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  virtual asio::any_io_executor get_executor() = 0;
  // True when the stream knows without a system call whether a read would find bytes: a read
  // that would not costs nothing, and so does a wait, so its connection needs neither to give
  // way before reading nor to hold a buffer while it waits.
  [[nodiscard]] virtual bool tracks_readiness() const { return false; }

  // Reads what has arrived into `data` without waiting: nullopt when nothing has yet; 0 bytes
  // with `error` set (asio::error::eof at the end of the stream) when the read failed.
  virtual std::optional<std::size_t> receive_now(std::span<char> data, asio::error_code& error) = 0;
  // Waits for at least one byte and reads what has arrived into `data`.
  virtual asio::awaitable<std::size_t> receive(std::span<char> data, asio::error_code& error) = 0;
  // Waits until a read would find bytes or the end of the stream, reading nothing.
  virtual asio::awaitable<void> wait_readable(asio::error_code& error) = 0;
  // Waits until a send would move bytes again.
  virtual asio::awaitable<void> wait_writable(asio::error_code& error) = 0;

  // Sends what the stream takes now, never waiting. `more` tells the stream that more bytes
  // follow at once, so a partial segment may wait for them.
  virtual host::IoResult send_now(std::string_view bytes, bool more) = 0;
  // Sends up to `count` bytes of the file from `offset` that the stream takes now.
  virtual host::IoResult send_file_now(BodyFile file, std::int64_t offset, std::size_t count) = 0;

  // Shuts down the sending side, gives the client the lingering close time to take what was
  // sent before its unread bytes could reset the connection, then closes.
  virtual asio::awaitable<void> close_lingering() = 0;
  // Closes at once; closing again does nothing.
  virtual void close() = 0;
};

}  // namespace http
