#pragma once

#include <optional>
#include <string_view>

#include "http/request.hpp"
#include "http/timestamp.hpp"

namespace files {

enum class Condition { none, holds, fails };

// The reply's own entity tag. File replies carry no entity tag; they are weighed with
// std::nullopt, which no tag of a request matches.
using CurrentTag = std::optional<std::string_view>;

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

// The rules one by one.
Condition if_match_condition(std::string_view value, CurrentTag current_tag);
Condition if_unmodified_since_condition(std::string_view value, http::Timestamp modified);
Condition if_none_match_condition(std::string_view value, CurrentTag current_tag);
Condition if_modified_since_condition(std::string_view method, std::string_view value,
                                      http::Timestamp modified);
Condition if_range_condition(std::string_view method, std::string_view value,
                             CurrentTag current_tag, http::Timestamp modified);

// Weighs If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range against
// the reply's entity tag and modification time, in the order of RFC 7232 section 6.
PreconditionDecision decide_preconditions(std::string_view method, const ConditionalFields& fields,
                                          CurrentTag current_tag, http::Timestamp modified);

// none for methods other than GET and HEAD, for a missing or unparsable date and for an
// unusable modification time; fails when the file has not changed since the date.
Condition check_if_modified_since(const http::Request& request, http::Timestamp modified);

}  // namespace files
