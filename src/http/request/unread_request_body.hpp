#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "http/reply/reply_framing.hpp"
#include "http/request/request_body.hpp"

namespace http {

// How much of a request body the handler left unread is read away so that the connection can
// serve the next request; beyond it, the connection is closed instead.
inline constexpr std::int64_t kUnreadBodyAllowance = 262144;

// Before the head goes out, while the reply would still keep the connection. A body whose
// remaining declared length is beyond the allowance is not read at all.
asio::awaitable<UnreadBody> read_away_before_reply(ConnectionRequestBody& body);

// After the reply has gone out. True when the body was given up: the connection closes with a
// lingering wait. Nothing is read when the connection closes next anyway.
asio::awaitable<bool> read_away_after_reply(ConnectionRequestBody& body, bool close_requested);

}  // namespace http
