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

// What the request's Expect asks of the server before its body.
enum class Expectation {
  none,          // no Expect, or "100-continue" where no body follows or the version is 1.0
  continue_100,  // "100-continue": the body's first read sends "100 Continue" before it
  unsupported,   // any other value: 417, and the connection closes
};

// Every fact of an accepted head that the connection and the reply go by: how the body is
// framed, what the head says about keeping the connection, and what it expects. Each header is
// judged here once, so that nothing after the head reads the request's fields again.
struct RequestFraming {
  std::int64_t declared_length = 0;  // -1 for a chunked body
  // Connection lists the token "close", HTTP/1.0 does not list "keep-alive", or the version or
  // the HTTP/2 preface ends the connection.
  bool close_requested = false;
  // The first Connection value has the word "keep-alive" or "close" (see has_word): they choose
  // the reply's own Connection.
  bool keep_alive_word = false;
  bool close_word = false;
  // An HTTP/1.0 request named a transfer coding, which its body is framed without: what follows
  // on the connection cannot be trusted to be a request, so the reply never keeps it.
  bool untrusted_framing = false;
  Expectation expectation = Expectation::none;
  HeadEdits edits;
  bool operator==(const RequestFraming&) const = default;
};

// The rules a whole head is held to once its empty line has arrived: Host, the body's framing,
// the version and the header names. `request` has its request line and header map (without
// Host) filled in; `host_count` Host lines arrived, the first with `host_value`. When a head
// breaks several rules, the one checked first decides the failure: a repeated Host, a transfer
// coding other than chunked, a forbidden trailer name, a bad Content-Length, the version, a
// missing Host, a malformed Host, an invalid header name. Expect is judged only for a head that
// passes them all.
Expected<RequestFraming, HeadFailure> decide_request_framing(const Request& request, int host_count,
                                                             std::string_view host_value);

}  // namespace http
