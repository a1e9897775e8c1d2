#pragma once

#include <cstdint>
#include <string_view>

#include "http/expected.hpp"
#include "http/request.hpp"
#include "http/request/head_failure.hpp"

namespace http {

// What the end of the head changes in the request's header map.
struct HeadEdits {
  bool drop_transfer_encoding = false;   // HTTP/1.0 knows no transfer coding
  bool drop_content_length = false;      // a chunked body, or an empty Content-Length
  bool collapse_content_length = false;  // repeated equal Content-Length lines become one
  bool operator==(const HeadEdits&) const = default;
};

// How the body of an accepted head is framed and whether the connection ends after it.
struct RequestFraming {
  std::int64_t declared_length = 0;  // -1 for a chunked body
  bool close_requested = false;
  // An HTTP/1.0 request named a transfer coding; its body is framed without it.
  bool ignored_transfer_encoding = false;
  HeadEdits edits;
  bool operator==(const RequestFraming&) const = default;
};

// The rules a whole head is held to once its empty line has arrived: Host, the body's framing,
// the version and the header names. `request` has its request line and header map (without
// Host) filled in; `host_count` Host lines arrived, the first with `host_value`. When a head
// breaks several rules, the one checked first decides the failure: a repeated Host, a transfer
// coding other than chunked, a forbidden trailer name, a bad Content-Length, the version, a
// missing Host, a malformed Host, an invalid header name.
Expected<RequestFraming, HeadFailure> decide_request_framing(const Request& request, int host_count,
                                                             std::string_view host_value);

}  // namespace http
