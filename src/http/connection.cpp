#include "http/connection.hpp"

namespace http {

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Handler&, const LogSink&) {
  socket.close();
  co_return;
}

}  // namespace http
