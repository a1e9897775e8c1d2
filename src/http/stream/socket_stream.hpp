#pragma once

#include <asio/ip/tcp.hpp>

#include "http/stream/transport.hpp"

namespace http {

// An accepted connection's socket as the connection's transport. Non-blocking, so that the
// calls that never wait cannot stop the worker; the waits are Asio's own operations.
class SocketStream final : public Transport {
 public:
  explicit SocketStream(asio::ip::tcp::socket socket);
  // The connection's coroutine takes the stream by value into its frame.
  SocketStream(SocketStream&& other) noexcept : socket_(std::move(other.socket_)) {}
  SocketStream& operator=(SocketStream&&) = delete;
  ~SocketStream() override = default;

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }

  std::optional<std::size_t> receive_now(std::span<char> data, asio::error_code& error) override;
  asio::awaitable<std::size_t> receive(std::span<char> data, asio::error_code& error) override;
  asio::awaitable<void> wait_readable(asio::error_code& error) override;
  asio::awaitable<void> wait_writable(asio::error_code& error) override;

  host::IoResult send_now(std::string_view bytes, bool more) override;
  host::IoResult send_file_now(BodyFile file, std::int64_t offset, std::size_t count) override;

  asio::awaitable<void> close_lingering() override;
  void close() override;

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace http
