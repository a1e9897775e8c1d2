#include "http/error_reply.hpp"

#include <string>

namespace http {

asio::awaitable<void> error_reply(ReplyWriter& reply, int status, std::string_view message) {
  reply.header().set("Content-Type", "text/plain; charset=utf-8");
  reply.header().set("X-Content-Type-Options", "nosniff");
  reply.set_status(status);
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  co_await reply.write(body);
}

}  // namespace http
