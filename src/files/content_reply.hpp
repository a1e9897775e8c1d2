#pragma once

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "files/host/host.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "http/timestamp.hpp"

namespace files {

// Sets "Last-Modified" for a usable modification time; leaves it out otherwise.
void set_last_modified(http::ReplyWriter& reply, http::Timestamp modified);

// Sends one regular file: preconditions, content type, ranges, length and body.
asio::awaitable<void> send_content(http::ReplyWriter& reply, const http::Request& request,
                                   std::string_view name, http::Timestamp modified,
                                   std::int64_t size, host::File& file);

}  // namespace files
