/*
 * Sends raw requests to a server in the same process and compares the reply as text. The handler
 * under test is a function wrapped in an object, and it must outlive the server that refers to it.
 * The Date value is masked because it changes from run to run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "http/handler.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"

namespace {

using test_support::InProcessServer;
using test_support::mask_date;
using test_support::RawClient;

// A handler whose behaviour each test supplies.
class ScriptedHandler : public http::Handler {
 public:
  using Script = std::function<asio::awaitable<void>(http::ReplyWriter&, http::Request&)>;
  explicit ScriptedHandler(Script script) : script_(std::move(script)) {}
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    co_await script_(reply, request);
  }

 private:
  Script script_;
};

// Sets neither Date nor Content-Length, so both in the expected reply come from the server.
asio::awaitable<void> hello(http::ReplyWriter& reply, http::Request&) {
  reply.header().set("Content-Type", "text/plain");
  co_await reply.write("hello");
}

TEST(ConnectionTest, ServesAShortReplyWithItsLength) {
  ScriptedHandler handler(hello);
  InProcessServer server(handler);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 5\r\n\r\nhello");
  // Sent on the same client, so it also shows that the connection stayed open after the first
  // reply.
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 5\r\n\r\nhello");
}

}  // namespace
