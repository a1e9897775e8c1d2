// Conditional requests: the preconditions weighed against a file's tag and time.

#include "files/preconditions.hpp"

#include "files/entity_tag.hpp"
#include "files/host/host.hpp"
#include "http/header_whitespace.hpp"
#include "http/http_date_parse.hpp"

namespace files {

namespace {

bool is_safe_method(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Last-Modified carries whole seconds, so dates are weighed against the time with its fraction
// dropped toward the past. A whole second lies at or before an instant exactly when the
// instant's own second is not earlier, whatever the instant's fraction.
bool whole_second_at_or_before(http::Timestamp modified, http::Timestamp date) {
  return modified.seconds <= date.seconds;
}

// The entity-tag lists of If-Match and If-None-Match share one walk: commas are optional, empty
// elements are skipped, "*" and a matching tag decide at once, and the scan gives up at the
// first element that is not a tag. Returns true when "*" or a match was reached.
template <class Match>
bool list_reaches_match(std::string_view value, CurrentTag current_tag, Match matches) {
  for (;;) {
    value = http::trim_header_whitespace(value);
    if (value.empty()) {
      return false;
    }
    if (value.front() == ',') {
      value.remove_prefix(1);
      continue;
    }
    if (value.front() == '*') {
      return true;
    }
    const auto scanned = scan_entity_tag(value);
    if (!scanned) {
      return false;
    }
    if (current_tag && matches(scanned->tag, *current_tag)) {
      return true;
    }
    value = scanned->rest;
  }
}

}  // namespace

ConditionalFields ConditionalFields::of(const http::Request& request) {
  const auto& headers = request.headers;
  return {headers.get("If-Match"),      headers.get("If-Unmodified-Since"),
          headers.get("If-None-Match"), headers.get("If-Modified-Since"),
          headers.get("If-Range"),      headers.get("Range")};
}

Condition if_match_condition(std::string_view value, CurrentTag current_tag) {
  if (value.empty()) {
    return Condition::none;
  }
  return list_reaches_match(value, current_tag, strong_match) ? Condition::holds : Condition::fails;
}

Condition if_unmodified_since_condition(std::string_view value, http::Timestamp modified) {
  if (value.empty() || !http::is_usable_modification_time(modified)) {
    return Condition::none;
  }
  const auto date = http::parse_http_date(value, host::local_time_zone());
  if (!date) {
    return Condition::none;
  }
  return whole_second_at_or_before(modified, *date) ? Condition::holds : Condition::fails;
}

Condition if_none_match_condition(std::string_view value, CurrentTag current_tag) {
  if (value.empty()) {
    return Condition::none;
  }
  return list_reaches_match(value, current_tag, weak_match) ? Condition::fails : Condition::holds;
}

Condition if_modified_since_condition(std::string_view method, std::string_view value,
                                      http::Timestamp modified) {
  if (!is_safe_method(method) || value.empty() || !http::is_usable_modification_time(modified)) {
    return Condition::none;
  }
  const auto date = http::parse_http_date(value, host::local_time_zone());
  if (!date) {
    return Condition::none;
  }
  return whole_second_at_or_before(modified, *date) ? Condition::fails : Condition::holds;
}

Condition if_range_condition(std::string_view method, std::string_view value,
                             CurrentTag current_tag, http::Timestamp modified) {
  if (!is_safe_method(method) || value.empty()) {
    return Condition::none;
  }
  if (const auto scanned = scan_entity_tag(value)) {
    return current_tag && strong_match(scanned->tag, *current_tag) ? Condition::holds
                                                                   : Condition::fails;
  }
  // Unlike the other date rules, the epoch is an ordinary time here: only the zero time is
  // excluded.
  if (modified == http::kZeroTime) {
    return Condition::fails;
  }
  const auto date = http::parse_http_date(value, host::local_time_zone());
  if (!date) {
    return Condition::fails;
  }
  return date->seconds == modified.seconds ? Condition::holds : Condition::fails;
}

PreconditionDecision decide_preconditions(std::string_view method, const ConditionalFields& fields,
                                          CurrentTag current_tag, http::Timestamp modified) {
  using Kind = PreconditionDecision::Kind;
  Condition unchanged = if_match_condition(fields.if_match, current_tag);
  if (unchanged == Condition::none) {
    unchanged = if_unmodified_since_condition(fields.if_unmodified_since, modified);
  }
  if (unchanged == Condition::fails) {
    return {Kind::precondition_failed, {}};
  }

  switch (if_none_match_condition(fields.if_none_match, current_tag)) {
    case Condition::fails:
      return {is_safe_method(method) ? Kind::not_modified : Kind::precondition_failed, {}};
    case Condition::none:
      if (if_modified_since_condition(method, fields.if_modified_since, modified) ==
          Condition::fails) {
        return {Kind::not_modified, {}};
      }
      break;
    case Condition::holds: break;
  }

  std::string_view range = fields.range;
  if (!range.empty() &&
      if_range_condition(method, fields.if_range, current_tag, modified) == Condition::fails) {
    range = {};
  }
  return {Kind::proceed, range};
}

Condition check_if_modified_since(const http::Request& request, http::Timestamp modified) {
  return if_modified_since_condition(request.method, request.headers.get("If-Modified-Since"),
                                     modified);
}

}  // namespace files
