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

// The request fields the evaluation reads: first values, empty when absent.
struct ConditionalFields {
  std::string_view if_match;
  std::string_view if_unmodified_since;
  std::string_view if_none_match;
  std::string_view if_modified_since;
  std::string_view if_range;
  std::string_view range;

  static ConditionalFields of(const http::Request& request);
};

// What the evaluation decided, before anything is written to the reply.
struct PreconditionDecision {
  enum class Kind { proceed, not_modified, precondition_failed };
  Kind kind = Kind::proceed;
  std::string_view range;  // for `proceed`: the "Range" value to honour, possibly emptied

  friend bool operator==(const PreconditionDecision&, const PreconditionDecision&) = default;
};

// The rules one by one; `current_tag` is the reply's own entity tag (empty for none).
Condition if_match_condition(std::string_view value, std::string_view current_tag);
Condition if_unmodified_since_condition(std::string_view value, http::Timestamp modified);
Condition if_none_match_condition(std::string_view value, std::string_view current_tag);
Condition if_modified_since_condition(std::string_view method, std::string_view value,
                                      http::Timestamp modified);
Condition if_range_condition(std::string_view method, std::string_view value,
                             std::string_view current_tag, http::Timestamp modified);

// The whole evaluation, in the order of RFC 7232 section 6, as a value.
PreconditionDecision decide_preconditions(std::string_view method, const ConditionalFields& fields,
                                          std::string_view current_tag, http::Timestamp modified);

// Weighs If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range against
// the file's modification time (RFC 7232 section 6).
PreconditionOutcome evaluate_preconditions(http::ReplyWriter& reply, const http::Request& request,
                                           http::Timestamp modified);

// none for methods other than GET and HEAD, for a missing or unparsable date and for an
// unusable modification time; fails when the file has not changed since the date.
Condition check_if_modified_since(const http::Request& request, http::Timestamp modified);

// Removes the entity headers and sends 304 with no body.
void send_not_modified(http::ReplyWriter& reply);

// Sends 412 with no body; headers already set stay.
void send_precondition_failed(http::ReplyWriter& reply);

}  // namespace files
