#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/request/head_failure.hpp"
#include "http/request/request_framing.hpp"

namespace http {

inline constexpr std::int64_t kHeaderSizeLimit = 1048576 + 4096;

// Reads a request head (request line, header lines, the empty line) from bytes fed in pieces
// of any size. Each line is judged as soon as it is complete, so a bad request line is refused
// without waiting for the rest of the head. The outcome does not depend on how the bytes were
// split.
class RequestHeadParser {
 public:
  enum class State { reading, done, failed };

  // `after_post`: the previous request on the connection was a POST, so up to four leading CR
  // and LF bytes are skipped.
  explicit RequestHeadParser(bool after_post = false) : skip_budget_(after_post ? 4 : 0) {}

  // Takes bytes and returns how many of them belong to the head; stops at the end of the head
  // or at the first failure. Bytes after the head are the body or the next request.
  std::size_t feed(std::string_view bytes);
  // The stream ended before the head was complete.
  void end_of_stream();

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] HeadFailure failure() const { return failure_; }

  // Valid once done: the accepted request (without its body stream), and what its head decided
  // about the body, the connection and the expectation.
  Request& request() { return request_; }
  [[nodiscard]] const RequestFraming& framing() const { return framing_; }

 private:
  // `may_continue`: a continuation line may still extend this one (its next byte is not known
  // yet, or is a space or tab).
  void line(std::string_view text, bool may_continue);
  void request_line(std::string_view text);
  // A line that starts with a space or tab extends the header line before it.
  void continuation_line(std::string_view text);
  void header_line_start(std::string_view text, bool may_continue);
  void finish_pending_header();
  // Judges one whole logical header line and files it.
  void header(std::string_view text);
  void end_of_head();
  void fail(HeadFailure failure);

  State state_ = State::reading;
  HeadFailure failure_ = HeadFailure::none;
  int skip_budget_;
  bool started_ = false;  // a byte of the request has arrived
  bool seen_request_line_ = false;
  bool have_pending_ = false;  // a header line that a continuation line may still extend
  std::string partial_;        // a line split across feeds
  std::string pending_;        // the logical header line being assembled
  // "Host" never enters the header map: every request has one, and it only fills `host`.
  int host_count_ = 0;
  std::string first_host_;
  Request request_;
  RequestFraming framing_;
};

}  // namespace http
