#include "http/router.hpp"

#include "http/error_reply.hpp"

namespace http {

void Router::handle(const std::string& pattern, std::shared_ptr<Handler> handler) {
  routes_[pattern] = std::move(handler);
  subtree_patterns_.push_back(pattern);
}

Handler* Router::find(std::string_view) const {
  return routes_.empty() ? nullptr : routes_.begin()->second.get();
}

asio::awaitable<void> Router::serve(ReplyWriter& reply, Request& request) {
  if (Handler* handler = find(request.path)) {
    co_await handler->serve(reply, request);
    co_return;
  }
  co_await error_reply(reply, 404, "404 page not found");
}

}  // namespace http
