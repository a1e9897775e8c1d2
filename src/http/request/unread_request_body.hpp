#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "http/request/request_body.hpp"

namespace http {

// How much of a request body the handler left unread is read away so that the connection can
// serve the next request; beyond it, the connection is closed instead.
inline constexpr std::int64_t kUnreadBodyAllowance = 262144;

// What reading away a request body the handler left unread found.
enum class UnreadBody {
  none,       // nothing was read away
  read_away,  // the whole body, within the allowance
  too_large,  // more than the allowance: the connection cannot wait for its end
  failed      // the peer went away or the chunked coding is malformed
};

// Before the head goes out, while the reply would still keep the connection. A body whose
// remaining declared length is beyond the allowance is not read at all.
asio::awaitable<UnreadBody> read_away_before_reply(ConnectionRequestBody& body);

// After the reply has gone out. True when the body was given up: the connection closes with a
// lingering wait. Nothing is read when the connection closes next anyway.
asio::awaitable<bool> read_away_after_reply(ConnectionRequestBody& body, bool close_requested);

}  // namespace http
