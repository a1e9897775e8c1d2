#pragma once

#include <string>
#include <string_view>

#include "http/header_map.hpp"
#include "http/reply/reply_framing.hpp"

namespace http {

// Appends the head of a reply: the status line, the handler's fields sorted by name (names that
// are not tokens and the fields the framing drops are left out; values trimmed, line breaks
// inside them sent as spaces), then the server's own Date, Content-Length, Content-Type,
// Connection and Transfer-Encoding, and the empty line. `date` and `sniffed_type` are left out
// when empty.
void append_reply_head(std::string& out, bool http11, int status, const HeaderMap& header,
                       const Framing& framing, std::string_view date,
                       std::string_view sniffed_type);

}  // namespace http
