// The client's address as the log names it.

#include "http/connection.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>

namespace {

TEST(PeerTextTest, NamesTheAddressAndPortAsTheLogShowsThem) {
  struct Row {
    const char* address;
    unsigned short port;
    const char* text;
  };
  const Row rows[] = {
      {"127.0.0.1", 5003, "127.0.0.1:5003"},
      {"0.0.0.0", 0, "0.0.0.0:0"},
      {"255.255.255.255", 65535, "255.255.255.255:65535"},
      {"10.200.3.45", 80, "10.200.3.45:80"},
      // An IPv4 client of the dual-stack socket arrives mapped; the log names it as IPv4.
      {"::ffff:192.168.1.20", 40000, "192.168.1.20:40000"},
      {"::1", 8080, "[::1]:8080"},
      {"2001:db8::17", 1, "[2001:db8::17]:1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(row.address), row.port);
    EXPECT_EQ(http::peer_text(std::optional(endpoint)), row.text);
  }
  EXPECT_EQ(http::peer_text(std::nullopt), "unknown");
}

}  // namespace
