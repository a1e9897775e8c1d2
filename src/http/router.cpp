// The router: the pattern table, dispatch by the longest match, and the server-wide OPTIONS *.

#include "http/router.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "http/error_reply.hpp"
#include "http/redirect_reply.hpp"
#include "http/request_path.hpp"

namespace http {

namespace {

// The most of an OPTIONS * body that is read and thrown away; a longer body closes the
// connection instead of tying it up.
constexpr std::size_t kOptionsBodyAllowance = 4096;

// Registration happens once, before serving, so a bad one is a programming error: say what it
// was and stop. Standard error is unbuffered, so the line leaves whole before the exit.
[[noreturn]] void registration_failure(std::string message) {
  message.push_back('\n');
  static_cast<void>(std::fwrite(message.data(), 1, message.size(), stderr));
  std::_Exit(1);
}

asio::awaitable<void> server_wide_options(ReplyWriter& reply, Request& request) {
  reply.header().set("Content-Length", "0");
  if (request.declared_length == 0) {
    co_return;
  }
  // Reading one byte past the allowance is how a body that is too long shows itself.
  std::array<char, 512> scratch{};
  std::size_t discarded = 0;
  while (discarded <= kOptionsBodyAllowance) {
    const std::size_t room = std::min(scratch.size(), kOptionsBodyAllowance + 1 - discarded);
    const BodyRead got = co_await request.body->read(std::span<char>(scratch.data(), room));
    discarded += got.size;
    if (got.end || got.failed || got.size == 0) {
      break;
    }
  }
  if (discarded > kOptionsBodyAllowance) {
    reply.header().set("Connection", "close");
    reply.mark_body_limit_hit();
  }
}

asio::awaitable<void> refuse_asterisk(ReplyWriter& reply, const Request& request) {
  if (request.at_least(1, 1)) {
    reply.header().set("Connection", "close");
  }
  reply.set_status(400);
  co_return;
}

}  // namespace

void Router::handle(const std::string& pattern, std::shared_ptr<Handler> handler) {
  if (pattern.empty()) {
    registration_failure("http: invalid pattern");
  }
  if (!handler) {
    registration_failure("http: nil handler");
  }
  if (routes_.contains(pattern)) {
    registration_failure("http: multiple registrations for " + pattern);
  }
  routes_.emplace(pattern, std::move(handler));
  if (pattern.back() == '/') {
    // After every pattern at least as long, so equal lengths keep their registration order.
    const auto place =
        std::find_if(subtree_patterns_.begin(), subtree_patterns_.end(),
                     [&](const std::string& other) { return other.size() < pattern.size(); });
    subtree_patterns_.insert(place, pattern);
  }
}

// No lock: a lock taken by every request of every worker would move its cache line between
// their cores on each request, for a table that no longer changes once requests arrive.
Handler* Router::find(std::string_view path) const {
  if (const auto exact = routes_.find(path); exact != routes_.end()) {
    return exact->second.get();
  }
  for (const std::string& pattern : subtree_patterns_) {
    if (path.starts_with(pattern)) {
      return routes_.find(pattern)->second.get();
    }
  }
  return nullptr;
}

// Not a coroutine itself: each branch hands back the awaitable of the one that answers, so a
// routed request costs no coroutine frame of the router's own.
asio::awaitable<void> Router::serve(ReplyWriter& reply, Request& request) {
  if (request.target == "*") {
    if (request.method == "OPTIONS") {
      return server_wide_options(reply, request);
    }
    return refuse_asterisk(reply, request);
  }

  // A CONNECT target names a host or is taken as it stands; cleaning it would change what the
  // client asked for.
  if (request.method != "CONNECT" && !is_canonical_path(request.path)) {
    return redirect_reply(reply, request, canonical_path(request.path));
  }

  if (Handler* handler = find(request.path)) {
    return handler->serve(reply, request);
  }
  return error_reply(reply, 404, "404 page not found");
}

}  // namespace http
