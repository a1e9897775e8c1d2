// The request head parser: the request line and the header lines, each judged as it completes.

#include "http/request/request_parser.hpp"

#include <string>
#include <utility>

#include "http/header_whitespace.hpp"
#include "http/request/request_target.hpp"
#include "http/token.hpp"

namespace http {
namespace {

// Turns bytes fed in pieces into an accepted request or one failure. The feed loop cuts lines,
// joining split ones in partial_, and passes each to line(), which sorts it into request line,
// header, continuation or end of head. A header that may still be continued waits in pending_
// until the next line's first byte settles it. At the empty line decide_request_framing judges the
// whole head, and its edits are then applied to the header map. Any failure moves state_ out of
// reading, which stops the loop.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Fills method, target, version and what the target names from the request line.
bool parse_request_line(std::string_view text, Request& request) {
  const std::size_t first_space = text.find(' ');
  if (first_space == std::string_view::npos) {
    return false;
  }
  const std::size_t second_space = text.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) {
    return false;
  }
  const std::string_view method = text.substr(0, first_space);
  const std::string_view target = text.substr(first_space + 1, second_space - first_space - 1);
  // Everything after the second space is the version, so a third space makes it fail the check for
  // exactly eight characters.
  const std::string_view version = text.substr(second_space + 1);
  if (!is_token(method)) {
    return false;
  }
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) ||
      version[6] != '.' || !is_digit(version[7])) {
    return false;
  }
  request.method.assign(method);
  request.target.assign(target);
  request.version.assign(version);
  request.major = version[5] - '0';
  request.minor = version[7] - '0';
  return parse_request_target(method, target, request);
}

}  // namespace

void RequestHeadParser::fail(HeadFailure failure) {
  state_ = State::failed;
  failure_ = failure;
}

std::size_t RequestHeadParser::feed(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size() && state_ == State::reading) {
    // After a POST, "\r\nGET" skips two bytes, which still count in the returned total. They leave
    // started_ false, so a stream that ends here gives no_reply rather than bad_request.
    if (!started_ && skip_budget_ > 0) {
      const char c = bytes[pos];
      --skip_budget_;
      if (c == '\r' || c == '\n') {
        ++pos;
        continue;
      }
      skip_budget_ = 0;
    }
    started_ = true;
    // Whether a held header line is complete shows with the first byte of the next line.
    if (have_pending_ && partial_.empty() && !is_space_or_tab(bytes[pos])) {
      // With partial_ non-empty, the bytes continue a line whose first byte was already examined,
      // so this test applies only at a line's start.
      finish_pending_header();
      if (state_ != State::reading) {
        // The next line's first byte is not yet counted in pos, so it is reported as not taken.
        break;
      }
    }
    const std::size_t line_feed = bytes.find('\n', pos);
    if (line_feed == std::string_view::npos) {
      partial_.append(bytes.substr(pos));
      pos = bytes.size();
      break;
    }
    // Views the caller's bytes when the line came whole, or partial_ when it was split; partial_
    // may therefore be cleared only after line() returns.
    std::string_view text;
    if (partial_.empty()) {
      text = bytes.substr(pos, line_feed - pos);
    } else {
      partial_.append(bytes.substr(pos, line_feed - pos));
      text = partial_;
    }
    pos = line_feed + 1;
    // Stripped after joining, so a CR and LF split between two feeds still end the line properly.
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    // The byte after the line, when it is here already, tells whether a continuation follows.
    const bool continuation_follows = pos < bytes.size() && is_space_or_tab(bytes[pos]);
    // When the fed bytes end with this line, the next byte is unknown and the header has to be
    // held.
    line(text, pos == bytes.size() || continuation_follows);
    partial_.clear();
  }
  return pos;
}

void RequestHeadParser::end_of_stream() {
  if (state_ != State::reading) {
    return;
  }
  fail(started_ ? HeadFailure::bad_request : HeadFailure::no_reply);
}

void RequestHeadParser::line(std::string_view text, bool may_continue) {
  // The first line is the request line even when empty, so a leading blank line beyond the skip
  // budget is refused.
  if (!seen_request_line_) {
    request_line(text);
    return;
  }
  if (text.empty()) {
    if (have_pending_) {
      finish_pending_header();
      if (state_ != State::reading) {
        return;
      }
    }
    end_of_head();
    return;
  }
  // A line of only spaces or tabs lands here too and does not end the head.
  if (is_space_or_tab(text.front())) {
    continuation_line(text);
    return;
  }
  header_line_start(text, may_continue);
}

void RequestHeadParser::continuation_line(std::string_view text) {
  if (!have_pending_) {
    fail(HeadFailure::bad_request);  // a continuation of nothing
    return;
  }
  // The fold becomes one space: "X: a" followed by "\t b" gives "X: a b".
  pending_.push_back(' ');
  pending_.append(trim_spaces_and_tabs(text));
}

void RequestHeadParser::request_line(std::string_view text) {
  seen_request_line_ = true;
  if (!parse_request_line(text, request_)) {
    fail(HeadFailure::bad_request);
  }
}

void RequestHeadParser::header_line_start(std::string_view text, bool may_continue) {
  while (!text.empty() && is_space_or_tab(text.back())) {
    text.remove_suffix(1);
  }
  if (!may_continue) {
    header(text);  // whole already: judged where it lies, without a copy
    return;
  }
  // Copied because the line may lie in the caller's bytes or in partial_, neither of which keeps
  // it until the next line.
  pending_.assign(text);
  have_pending_ = true;
}

void RequestHeadParser::finish_pending_header() {
  have_pending_ = false;
  header(pending_);
}

void RequestHeadParser::header(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    fail(HeadFailure::bad_request);
    return;
  }
  const std::string_view name = text.substr(0, colon);
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && is_space_or_tab(value.front())) {
    value.remove_prefix(1);
  }
  for (char c : name) {
    // A space in a name passes here and is left to the is_token check at the end of the head,
    // which gives invalid_header_name instead of the plain 400.
    if (!is_token_byte(static_cast<unsigned char>(c)) && c != ' ') {
      fail(HeadFailure::bad_request);
      return;
    }
  }
  // A line such as ": x" is dropped without a failure, before its value is examined.
  if (name.empty()) {
    return;
  }
  for (char c : value) {
    // Unsigned, because where char is signed, bytes from 0x80 up would compare below 0x20 and be
    // refused.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      fail(HeadFailure::bad_request);
      return;
    }
  }
  if (equals_ignoring_ascii_case(name, "Host")) {
    // Later Host lines are only counted; the count refuses them at the end of the head.
    if (host_count_++ == 0) {
      first_host_.assign(value);
    }
    return;
  }
  request_.headers.add(name, value);
}

void RequestHeadParser::end_of_head() {
  // Judged on the unedited map, since the decision itself names the edits.
  const auto decided = decide_request_framing(request_, host_count_, first_host_);
  if (!decided) {
    fail(decided.error());
    return;
  }
  framing_ = *decided;
  HeaderMap& headers = request_.headers;
  if (framing_.edits.drop_transfer_encoding) {
    headers.erase("Transfer-Encoding");
  }
  if (framing_.edits.drop_content_length) {
    headers.erase("Content-Length");
  }
  if (framing_.edits.collapse_content_length) {
    // Copied into a string of its own because set replaces the value being read. The lines were
    // found equal once trimmed, so "5" and "5" become a single "5".
    const std::string length(trim_header_whitespace(headers.get("Content-Length")));
    headers.set("Content-Length", length);
  }
  request_.declared_length = framing_.declared_length;
  // A host taken from the target wins over the Host header.
  if (request_.host.empty() && host_count_ == 1) {
    request_.host = std::move(first_host_);
  }
  state_ = State::done;
}

}  // namespace http
