#pragma once

namespace http {

// Why a request head was refused; the kind decides the reply.
enum class HeadFailure {
  none,
  no_reply,                     // the stream ended before the request began, or a read failed
  bad_request,                  // the plain 400
  too_large,                    // 431: the header-size budget ran out
  unsupported_transfer_coding,  // 501
  unsupported_version,          // 505 "unsupported protocol version"
  missing_host,                 // 400 "missing required Host header"
  malformed_host,               // 400 "malformed Host header"
  invalid_header_name,          // 400 "invalid header name"
};

// Failures found while the head is being read, as opposed to the refusals of an otherwise
// well-formed head; only the former turn into 431 when the header-size budget ran out.
constexpr bool is_reading_failure(HeadFailure failure) {
  return failure == HeadFailure::bad_request || failure == HeadFailure::unsupported_transfer_coding;
}

}  // namespace http
