// The plain-text error reply a handler answers a status and a message with.

#include "http/error_reply.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace http {

asio::awaitable<void> error_reply(ReplyWriter& reply, int status, std::string_view message) {
  reply.header().set("Content-Type", "text/plain; charset=utf-8");
  reply.header().set("X-Content-Type-Options", "nosniff");
  reply.set_status(status);
  // Every message of the system's own fits the stack; only a longer one takes the heap.
  std::array<char, 256> small{};
  if (message.size() < small.size()) {
    std::copy(message.begin(), message.end(), small.begin());
    small[message.size()] = '\n';
    co_await reply.write(std::string_view(small.data(), message.size() + 1));
    co_return;
  }
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  co_await reply.write(body);
}

}  // namespace http
