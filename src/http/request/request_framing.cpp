// The rules a whole request head is held to, and the framing value they decide.

#include "http/request/request_framing.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "http/header_whitespace.hpp"
#include "http/request/request_target.hpp"
#include "http/token.hpp"
#include "http/token_list.hpp"

namespace http {
namespace {

bool any_lists_token(const std::vector<std::string>* values, std::string_view token) {
  if (values == nullptr) {
    return false;
  }
  for (const std::string& value : *values) {
    if (lists_token(value, token)) {
      return true;
    }
  }
  return false;
}

bool close_requested(const Request& request, const std::vector<std::string>* connection) {
  const bool lists_close = any_lists_token(connection, "close");
  if (request.major == 1 && request.minor == 0) {
    return lists_close || !any_lists_token(connection, "keep-alive");
  }
  return lists_close || request.major < 1;
}

// These fields frame the message, so a trailer may not carry them.
bool names_forbidden_trailer(const std::vector<std::string>* trailers) {
  return any_lists_token(trailers, "Transfer-Encoding") || any_lists_token(trailers, "Trailer") ||
         any_lists_token(trailers, "Content-Length");
}

// Repeated Content-Length lines must agree; an empty one frames no body.
bool read_content_length(const std::vector<std::string>& lengths, RequestFraming& framing) {
  const std::string_view first = trim_header_whitespace(lengths.front());
  for (const std::string& other : lengths) {
    if (trim_header_whitespace(other) != first) {
      return false;
    }
  }
  if (first.empty()) {
    framing.edits.drop_content_length = true;
    return true;
  }
  // Unsigned: neither a sign nor leading whitespace is read.
  std::uint64_t length = 0;
  const char* end = first.data() + first.size();
  const auto [stop, error] = std::from_chars(first.data(), end, length);
  if (error != std::errc{} || stop != end ||
      length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  framing.declared_length = static_cast<std::int64_t>(length);
  framing.edits.collapse_content_length = lengths.size() > 1;
  return true;
}

// "100-continue" is only worth an interim reply where a body follows on HTTP/1.1 or later.
Expectation expectation_of(const Request& request, std::int64_t declared_length) {
  const std::string_view expect = request.headers.get("Expect");
  if (has_word(expect, "100-continue")) {
    return request.at_least(1, 1) && declared_length != 0 ? Expectation::continue_100
                                                          : Expectation::none;
  }
  return expect.empty() ? Expectation::none : Expectation::unsupported;
}

// The HTTP/2 connection preface reads as a request line and an empty head; it is answered
// rather than refused as an unknown version. The edits count: an HTTP/2.0 head whose only
// field is an empty Content-Length is a preface too.
bool is_preface(const Request& request, const RequestFraming& framing, bool has_host) {
  if (request.method != "PRI" || request.target != "*" || request.version != "HTTP/2.0" ||
      has_host) {
    return false;
  }
  std::size_t remaining = request.headers.fields().size();
  if (framing.edits.drop_transfer_encoding && request.headers.contains("Transfer-Encoding")) {
    --remaining;
  }
  if (framing.edits.drop_content_length && request.headers.contains("Content-Length")) {
    --remaining;
  }
  return remaining == 0;
}

}  // namespace

Expected<RequestFraming, HeadFailure> decide_request_framing(const Request& request, int host_count,
                                                             std::string_view host_value) {
  if (host_count > 1) {
    return HeadFailure::bad_request;
  }
  const bool has_host = host_count == 1;
  const HeaderMap& headers = request.headers;
  RequestFraming framing;
  const auto* connection = headers.values("Connection");
  framing.close_requested = close_requested(request, connection);
  const std::string_view first_connection =
      connection == nullptr || connection->empty() ? std::string_view() : connection->front();
  framing.keep_alive_word = has_word(first_connection, "keep-alive");
  framing.close_word = has_word(first_connection, "close");

  bool chunked = false;
  if (const auto* codings = headers.values("Transfer-Encoding")) {
    if (request.at_least(1, 1)) {
      if (codings->size() != 1 || !equals_ignoring_ascii_case(codings->front(), "chunked")) {
        return HeadFailure::unsupported_transfer_coding;
      }
      chunked = true;
    } else {
      framing.edits.drop_transfer_encoding = true;
      framing.untrusted_framing = true;
    }
  }
  if (chunked) {
    framing.declared_length = -1;
    framing.edits.drop_content_length = true;
    if (names_forbidden_trailer(headers.values("Trailer"))) {
      return HeadFailure::bad_request;
    }
  } else if (const auto* lengths = headers.values("Content-Length")) {
    if (!read_content_length(*lengths, framing)) {
      return HeadFailure::bad_request;
    }
  }

  const bool preface = is_preface(request, framing, has_host);
  if (preface) {
    framing.declared_length = 0;
    framing.close_requested = true;
  }
  if (request.major != 1 && !preface) {
    return HeadFailure::unsupported_version;
  }
  if (request.at_least(1, 1) && !has_host && !preface && request.method != "CONNECT") {
    return HeadFailure::missing_host;
  }
  if (has_host && !is_host_value(host_value)) {
    return HeadFailure::malformed_host;
  }
  for (const auto& field : headers.fields()) {
    if (!is_token(field.name)) {
      return HeadFailure::invalid_header_name;
    }
  }
  framing.expectation = expectation_of(request, framing.declared_length);
  return framing;
}

}  // namespace http
