#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request/unread_request_body.hpp"

namespace http {

// Everything the framing of one reply depends on: facts of the request, the handler's status
// and headers, and the body as it stands when the head is about to go out. No bytes, no stream,
// and no text of the request: its head was judged once, when it ended.
struct FramingFacts {
  // The request.
  bool http11 = true;   // version 1.1 or later
  bool http10 = false;  // exactly version 1.0
  bool head = false;
  // As the request framing judged the head (see RequestFraming).
  bool close_requested = false;
  bool keep_alive_word = false;
  bool close_word = false;
  bool untrusted_framing = false;  // the connection cannot be trusted after this request

  // The handler's reply.
  int status = 200;
  bool handler_done = false;          // the whole body is at hand
  std::int64_t declared_length = -1;  // the handler's Content-Length, -1 if it set none
  std::size_t at_hand = 0;            // body bytes held back when the head goes out
  bool has_content_type = false;
  bool has_content_encoding = false;   // a non-empty one
  bool has_transfer_encoding = false;  // a non-empty one
  bool has_date = false;
  bool has_connection = false;
  std::string_view handler_connection;  // the first value of the handler's Connection
  bool close_marked = false;            // the request body went beyond an allowance

  // The request body.
  bool continue_pending = false;     // a "100 Continue" is armed and the body has not ended
  bool request_body_unread = false;  // a body was announced and has not ended
  UnreadBody unread = UnreadBody::none;
};

// The handler's fields the head leaves out.
struct DroppedFields {
  bool content_length = false;
  bool transfer_encoding = false;
  bool connection = false;
  bool content_type = false;
};

// How one reply is framed and what becomes of the connection after it.
struct Framing {
  enum class Body {
    none,        // HEAD, or a status that allows no body
    length,      // exactly `length` bytes
    chunked,     // the chunked coding
    until_close  // the end of the body is the end of the connection
  };
  Body body = Body::none;
  std::int64_t length = -1;       // the announced length, the handler's or the automatic one
  bool automatic_length = false;  // the server announces `length` itself
  bool sniff_type = false;        // the server names a type sniffed from the bytes at hand
  bool add_date = false;
  std::string_view connection;  // the server's own token: "", "keep-alive" or "close"
  bool close_after = false;
  bool body_limit_hit = false;  // the unread body was too large: a lingering close
  DroppedFields drop;
};

// Whether the request body left unread must be read away before the head goes out: true only
// when the connection would otherwise be kept for the next request.
bool must_read_away_unread_body(const FramingFacts& facts);

Framing decide_framing(const FramingFacts& facts);

}  // namespace http
