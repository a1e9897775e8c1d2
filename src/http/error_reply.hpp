#pragma once

#include <string_view>

#include <asio/awaitable.hpp>

#include "http/reply_writer.hpp"

namespace http {

// A short plain-text reply: the message and a line feed. Headers set before it stay.
asio::awaitable<void> error_reply(ReplyWriter& reply, int status, std::string_view message);

}  // namespace http
