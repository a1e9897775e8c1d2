// A transport over an accepted socket that waits through Asio's own operations.

#include "http/stream/socket_stream.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace http {

SocketStream::SocketStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

std::optional<std::size_t> SocketStream::receive_now(std::span<char> data,
                                                     asio::error_code& error) {
  const std::size_t got = socket_.receive(asio::buffer(data.data(), data.size()), 0, error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    return std::nullopt;
  }
  return got;
}

// The reactor's receive waits for the next readiness event without re-arming the socket, which
// a bare readiness wait followed by a read would cost.
asio::awaitable<std::size_t> SocketStream::receive(std::span<char> data, asio::error_code& error) {
  return socket_.async_receive(asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> SocketStream::wait_readable(asio::error_code& error) {
  return socket_.async_wait(asio::socket_base::wait_read,
                            asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> SocketStream::wait_writable(asio::error_code& error) {
  return socket_.async_wait(asio::socket_base::wait_write,
                            asio::redirect_error(asio::use_awaitable, error));
}

host::IoResult SocketStream::send_now(std::string_view bytes, bool more) {
  return host::send(socket_.native_handle(), bytes.data(), bytes.size(), more);
}

host::IoResult SocketStream::send_file_now(BodyFile file, std::int64_t offset, std::size_t count) {
  return host::send_file(socket_.native_handle(), file, offset, count);
}

asio::awaitable<void> SocketStream::close_lingering() {
  asio::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  asio::steady_timer timer(socket_.get_executor(), kLingeringCloseWait);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  close();
}

void SocketStream::close() {
  if (socket_.is_open()) {
    asio::error_code ignored;
    socket_.close(ignored);
  }
}

}  // namespace http
