#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace http {

// The URL a non-canonical request is sent to: the canonical path percent-encoded, then "?" and
// the raw query as received when the query is not empty.
std::string redirect_target(std::string_view canonical, std::string_view raw_query);

// The "Location" value for a redirect target: bytes of 0x80 and above, which only a raw query
// can hold, become "%" and two lower-case hexadecimal digits.
std::string redirect_location(std::string_view target);

// The little HTML page of a redirect answered to GET.
std::string redirect_body(std::string_view target);

// 301 to `canonical` for `request`, keeping its query. Only GET gets the page, and only GET and
// HEAD a "Content-Type". The path is taken by value because the reply may run after the
// caller's copy is gone.
asio::awaitable<void> redirect_reply(ReplyWriter& reply, const Request& request,
                                     std::string canonical);

}  // namespace http
