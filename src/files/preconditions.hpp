#pragma once

#include <string_view>

#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "http/timestamp.hpp"

namespace files {

enum class Condition { none, holds, fails };

struct PreconditionOutcome {
  bool done = false;       // a 304 or 412 reply has been sent; the caller sends nothing more
  std::string_view range;  // the "Range" value to honour; empty for the whole file
};

// Weighs If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range against
// the file's modification time (RFC 7232 section 6).
PreconditionOutcome evaluate_preconditions(http::ReplyWriter& reply, const http::Request& request,
                                           http::Timestamp modified);

// none for methods other than GET and HEAD, for a missing or unparsable date and for an
// unusable modification time; fails when the file has not changed since the date.
Condition check_if_modified_since(const http::Request& request, http::Timestamp modified);

// Removes the entity headers and sends 304 with no body.
void send_not_modified(http::ReplyWriter& reply);

}  // namespace files
