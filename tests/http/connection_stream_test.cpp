#include "http/stream/connection_stream.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/stream/socket_stream.hpp"

namespace {

// True once the socket has something to read (bytes or the end of the stream), within 5 s.
bool arrived(int socket) {
  pollfd watched{socket, POLLIN, 0};
  return ::poll(&watched, 1, 5000) == 1;
}

TEST(ConnectionStreamTest, FillAtOnceTakesWhatHasArrivedAndNeverWaits) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket accepted = acceptor.accept();
  const int accepted_handle = accepted.native_handle();
  http::SocketStream transport(std::move(accepted));
  http::ConnectionStream stream(transport);

  // Nothing has been sent: the read comes back at once, with nothing (a blocking read would
  // never return here).
  EXPECT_EQ(stream.fill_at_once(), std::nullopt);
  EXPECT_TRUE(stream.buffered().empty());

  const std::string_view head = "GET / HTTP/1.1\r\n";
  ASSERT_EQ(::send(client.native_handle(), head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(arrived(accepted_handle));
  EXPECT_EQ(stream.fill_at_once(), http::FillResult::ok);
  EXPECT_EQ(stream.buffered(), head);

  // The budget of a request body bounds a read at once as it bounds a waiting one.
  const std::string_view more = "Host: a\r\n";
  ASSERT_EQ(::send(client.native_handle(), more.data(), more.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(more.size()));
  ASSERT_TRUE(arrived(accepted_handle));
  stream.consume(head.size());
  stream.set_read_budget(4);
  EXPECT_EQ(stream.fill_at_once(), http::FillResult::ok);
  EXPECT_EQ(stream.buffered(), more.substr(0, 4));
  stream.consume(4);
  EXPECT_EQ(stream.fill_at_once(), http::FillResult::end);
  stream.clear_read_budget();
  EXPECT_EQ(stream.fill_at_once(), http::FillResult::ok);
  EXPECT_EQ(stream.buffered(), more.substr(4));

  // The client's end of the stream.
  stream.consume(stream.buffered().size());
  ::shutdown(client.native_handle(), SHUT_WR);
  ASSERT_TRUE(arrived(accepted_handle));
  EXPECT_EQ(stream.fill_at_once(), http::FillResult::end);
}

}  // namespace
