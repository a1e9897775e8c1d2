// Reading away the request body a handler left unread, before and after its reply.

#include "http/request/unread_request_body.hpp"

namespace http {

asio::awaitable<UnreadBody> read_away_before_reply(ConnectionRequestBody& body) {
  if (body.declared_remaining() >= kUnreadBodyAllowance) {
    co_return UnreadBody::too_large;
  }
  const DiscardResult skipped = co_await body.discard(kUnreadBodyAllowance + 1);
  if (skipped.failed) {
    co_return UnreadBody::failed;
  }
  co_return skipped.bytes > kUnreadBodyAllowance ? UnreadBody::too_large : UnreadBody::read_away;
}

asio::awaitable<bool> read_away_after_reply(ConnectionRequestBody& body, bool close_requested) {
  if (close_requested && !body.chunked()) {
    co_return false;  // the connection closes next; nothing after the body will be read
  }
  if (body.declared_remaining() > kUnreadBodyAllowance) {
    co_return true;
  }
  const DiscardResult skipped = co_await body.discard(kUnreadBodyAllowance);
  co_return skipped.bytes >= kUnreadBodyAllowance;
}

}  // namespace http
