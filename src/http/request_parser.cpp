/*
 * Turns the bytes of a request head, arriving in pieces of any size, into a Request. feed cuts the
 * input into lines and joins those split between calls; line sends the first to the request line
 * parser, joins folded continuations, passes on header lines and calls end_of_head at the blank
 * line. That last step settles body length, persistence and host, which depend on several fields
 * at once. Refusals go through fail, which leaves the reading state and so stops feed.
 */
#include "http/request_parser.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "http/header_whitespace.hpp"
#include "http/hex_digit.hpp"
#include "http/token.hpp"
#include "http/url_encoding.hpp"

namespace http {
namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_spaces_and_tabs(std::string_view text) {
  while (!text.empty() && is_space_or_tab(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space_or_tab(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool has_control_byte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

// Every "%" must be followed by two hexadecimal digits.
bool escapes_are_valid(std::string_view text) {
  // In "%4" at index 0, i + 2 equals the size of 2, so a cut-off escape is refused before text[i +
  // 2] is read.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) {
        return false;
      }
      if (hex_digit_value(text[i + 1]) < 0 || hex_digit_value(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    }
  }
  return true;
}

// Takes what follows the host, colon included: "", ":" and ":80" pass, "80" and ":8x" do not.
bool is_optional_port(std::string_view port) {
  if (port.empty()) {
    return true;
  }
  if (port.front() != ':') {
    return false;
  }
  for (char c : port.substr(1)) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

bool is_userinfo_byte(char c) {
  if (is_letter(c) || is_digit(c)) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@': return true;
    default: return false;
  }
}

// Splits an authority into its host-and-port, refusing what cannot be one.
bool parse_authority(std::string_view authority, std::string_view& host_and_port) {
  // The last "@" divides: "a@b@host" gives the user information "a@b" and the host "host".
  const std::size_t at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    for (char c : userinfo) {
      if (!is_userinfo_byte(c)) {
        return false;
      }
    }
    if (!escapes_are_valid(userinfo)) {
      return false;
    }
    host = authority.substr(at + 1);
  }
  // A bracketed literal has colons of its own, so its port is looked for only after the "]":
  // "[::1]:80" leaves ":80".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    if (!is_optional_port(host.substr(close + 1))) {
      return false;
    }
  } else {
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && !is_optional_port(host.substr(colon))) {
      return false;
    }
  }
  if (!escapes_are_valid(host)) {
    return false;
  }
  // Written only on success, as a view into the caller's authority text.
  host_and_port = host;
  return true;
}

bool is_host_value_byte(char c) {
  if (is_letter(c) || is_digit(c)) {
    return true;
  }
  switch (c) {
    case '!':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case ':':
    case ';':
    case '=':
    case '[':
    case ']':
    case '_':
    case '~': return true;
    default: return false;
  }
}

// An absent header comes as null and lists nothing; a repeated one is searched value by value.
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

// Fills method, target, version, path, query, scheme and authority from the request line.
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
  // Everything after the second space is the version, so a stray space is caught by the length
  // check: "GET /a b HTTP/1.1" gives "b HTTP/1.1", which is not 8 bytes long.
  const std::string_view version = text.substr(second_space + 1);
  if (!is_token(method)) {
    return false;
  }
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !is_digit(version[5]) ||
      version[6] != '.' || !is_digit(version[7])) {
    return false;
  }
  // Stored before the target is judged, so a request refused further down still has its method,
  // target and version filled in.
  request.method.assign(method);
  request.target.assign(target);
  request.version.assign(version);
  request.major = version[5] - '0';
  request.minor = version[7] - '0';

  if (target.empty() || has_control_byte(target)) {
    return false;
  }
  // A CONNECT names an authority; it is read as if it followed "http://", which is then
  // forgotten again.
  std::string connect_form;
  std::string_view raw = target;
  const bool authority_only = method == "CONNECT" && target.front() != '/';
  if (authority_only) {
    // With the prefix, "example.com:443" takes the absolute-form branch below, which checks it and
    // fills authority and host. request.target keeps the text as sent. raw views connect_form,
    // which therefore has to live as long as the parsing does.
    connect_form = "http://";
    connect_form.append(target);
    raw = connect_form;
  }
  if (raw == "*") {
    request.path = "*";
    return true;
  }

  std::string_view scheme;
  std::string_view rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (is_letter(c)) {
      continue;
    }
    if (is_digit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) {
        break;
      }
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        return false;
      }
      scheme = raw.substr(0, i);
      rest = raw.substr(i + 1);
    }
    break;
  }

  std::string_view query;
  bool has_query = false;
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    has_query = true;
  }

  std::string_view path;
  if (!scheme.empty()) {
    request.scheme.clear();
    for (char c : scheme) {
      request.scheme.push_back(ascii_lower(c));
    }
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      const std::string_view authority = rest.substr(0, slash);
      std::string_view host_and_port;
      if (!parse_authority(authority, host_and_port)) {
        return false;
      }
      request.authority.assign(authority);
      request.host.assign(host_and_port);
      path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    } else if (!rest.empty() && rest.front() == '/') {
      path = rest;
    }  // else opaque: no request path
    if (authority_only) {
      request.scheme.clear();
    }
  } else {
    if (raw.front() != '/') {
      return false;
    }
    path = rest;
  }
  if (has_query) {
    request.raw_query.assign(query);
  }
  // Decoding follows all the splitting, so an escaped "/" or "?" cannot move where the path or the
  // query begins. The query is kept undecoded.
  auto decoded = percent_decode(path);
  if (!decoded) {
    return false;
  }
  request.path = std::move(*decoded);
  return true;
}

}  // namespace

// Compares whole comma-separated elements, trimmed and without regard to case: "keep-alive, Close"
// lists "close", "closed" does not.
bool lists_token(std::string_view value, std::string_view token) {
  while (true) {
    const std::size_t comma = value.find(',');
    if (equals_ignoring_ascii_case(trim_spaces_and_tabs(value.substr(0, comma)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    value.remove_prefix(comma + 1);
  }
}

// Unlike in lists_token, blanks separate words too, so "a close" has the word "close" although no
// list element equals it. An empty word is never found.
bool has_word(std::string_view value, std::string_view word) {
  if (word.empty() || word.size() > value.size()) {
    return false;
  }
  auto is_boundary = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  for (std::size_t start = 0; start + word.size() <= value.size(); ++start) {
    if (start > 0 && !is_boundary(value[start - 1])) {
      continue;
    }
    const std::size_t end = start + word.size();
    if (end != value.size() && !is_boundary(value[end])) {
      continue;
    }
    if (equals_ignoring_ascii_case(value.substr(start, word.size()), word)) {
      return true;
    }
  }
  return false;
}

// Leaving State::reading stops feed, but not the method that called this, which has to return by
// itself.
void RequestHeadParser::fail(HeadFailure failure) {
  state_ = State::failed;
  failure_ = failure;
}

// Returns how many bytes were taken. It stops right after the blank line, so the start of a body
// in the same input is not counted.
std::size_t RequestHeadParser::feed(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size() && state_ == State::reading) {
    if (!started_ && skip_budget_ > 0) {
      const char c = bytes[pos];
      // Each line-end byte before the request line costs one unit, and started_ stays false, so a
      // stream that sent nothing else ends as no_reply. Once the budget is spent, a further blank
      // line is read as the request line and refused.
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
      finish_pending_header();
      if (state_ != State::reading) {
        break;
      }
    }
    const std::size_t line_feed = bytes.find('\n', pos);
    if (line_feed == std::string_view::npos) {
      partial_.append(bytes.substr(pos));
      pos = bytes.size();
      break;
    }
    std::string_view text;
    if (partial_.empty()) {
      text = bytes.substr(pos, line_feed - pos);
    } else {
      partial_.append(bytes.substr(pos, line_feed - pos));
      text = partial_;
    }
    pos = line_feed + 1;
    if (!text.empty() && text.back() == '\r') {
      text.remove_suffix(1);
    }
    // The byte after the line, when it is here already, tells whether a continuation follows.
    const bool continuation_follows = pos < bytes.size() && is_space_or_tab(bytes[pos]);
    // A line that ends exactly where the input ends may still be continued, so it is held. text
    // can view partial_, which is why the clearing has to wait until after the call.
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
  // A line of blanks alone lands here as well and does not end the head.
  if (is_space_or_tab(text.front())) {
    if (!have_pending_) {
      fail(HeadFailure::bad_request);  // a continuation of nothing
      return;
    }
    // A fold becomes one space: "A: x" followed by "   y" is held as "A: x y".
    pending_.push_back(' ');
    pending_.append(trim_spaces_and_tabs(text));
    return;
  }
  header_line_start(text, may_continue);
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
    // A space is let through to the token check in end_of_head, which reports invalid_header_name
    // instead of bad_request.
    if (!is_token_byte(static_cast<unsigned char>(c)) && c != ' ') {
      fail(HeadFailure::bad_request);
      return;
    }
  }
  if (name.empty()) {
    return;
  }
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the one control byte a value may hold; bytes from 0x80 up pass.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      fail(HeadFailure::bad_request);
      return;
    }
  }
  if (equals_ignoring_ascii_case(name, "Host")) {
    // Host never enters the header map. The first value is set aside, and the count lets
    // end_of_head tell none, one and several apart.
    if (host_count_++ == 0) {
      first_host_.assign(value);
    }
    return;
  }
  request_.headers.add(name, value);
}

void RequestHeadParser::end_of_head() {
  Request& request = request_;
  HeaderMap& headers = request.headers;

  // The first check to fail picks the failure reported: two Host lines with an unsupported version
  // give bad_request, not unsupported_version.
  if (host_count_ > 1) {
    fail(HeadFailure::bad_request);
    return;
  }
  const bool has_host = host_count_ == 1;

  const auto* connection = headers.values("Connection");
  const bool lists_close = any_lists_token(connection, "close");
  if (request.major == 1 && request.minor == 0) {
    // HTTP/1.0 closes unless keep-alive is listed, later 1.x versions stay open unless close is;
    // close wins when both are listed.
    request.close_requested = lists_close || !any_lists_token(connection, "keep-alive");
  } else {
    request.close_requested = lists_close || request.major < 1;
  }

  bool chunked = false;
  if (const auto* codings = headers.values("Transfer-Encoding")) {
    if (request.at_least(1, 1)) {
      // Only a lone "chunked" is accepted: "gzip, chunked" or a repeated header is refused.
      if (codings->size() != 1 || !equals_ignoring_ascii_case(codings->front(), "chunked")) {
        fail(HeadFailure::unsupported_transfer_coding);
        return;
      }
      chunked = true;
    } else {
      // Before HTTP/1.1 the header is dropped, and the body length comes from Content-Length
      // below.
      headers.erase("Transfer-Encoding");
      ignored_transfer_encoding_ = true;
    }
  }

  if (chunked) {
    // -1 marks a length not known in advance. Content-Length is removed so that the body has a
    // single framing.
    request.declared_length = -1;
    headers.erase("Content-Length");
    if (const auto* trailers = headers.values("Trailer")) {
      // Fields that decide the framing may not be announced for the trailer, which arrives after
      // the body they would frame.
      for (const std::string& value : *trailers) {
        std::string_view names = value;
        while (true) {
          const std::size_t comma = names.find(',');
          const std::string_view name = trim_spaces_and_tabs(names.substr(0, comma));
          if (equals_ignoring_ascii_case(name, "Transfer-Encoding") ||
              equals_ignoring_ascii_case(name, "Trailer") ||
              equals_ignoring_ascii_case(name, "Content-Length")) {
            fail(HeadFailure::bad_request);
            return;
          }
          if (comma == std::string_view::npos) {
            break;
          }
          names.remove_prefix(comma + 1);
        }
      }
    }
  } else if (const auto* lengths = headers.values("Content-Length")) {
    // A copy and not a view, because the erase and set below change the stored values.
    const std::string first(trim_header_whitespace(lengths->front()));
    // Repeated lengths must agree: "5" and "5" become a single "5" further down, "5" and "6" are
    // refused.
    for (const std::string& other : *lengths) {
      if (trim_header_whitespace(other) != first) {
        fail(HeadFailure::bad_request);
        return;
      }
    }
    // An empty value is treated as no header, and declared_length stays as it was.
    if (first.empty()) {
      headers.erase("Content-Length");
    } else {
      std::uint64_t length = 0;
      const char* end = first.data() + first.size();
      const auto [stop, error] = std::from_chars(first.data(), end, length);
      // The digits must reach the end, so "12a" is refused. So is 9223372036854775808, one more
      // than the signed declared_length can hold.
      if (error != std::errc{} || stop != end || !is_digit(first.front()) ||
          length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(HeadFailure::bad_request);
        return;
      }
      request.declared_length = static_cast<std::int64_t>(length);
      if (lengths->size() > 1) {
        headers.set("Content-Length", first);
      }
    }
  }

  // The opening of an HTTP/2 connection, which passes the version and Host checks below. has_host
  // is asked separately because a Host line leaves headers empty.
  const bool preface = request.method == "PRI" && request.target == "*" &&
                       request.version == "HTTP/2.0" && headers.empty() && !has_host;
  if (preface) {
    request.declared_length = 0;
    request.close_requested = true;
  }

  if (request.major != 1 && !preface) {
    fail(HeadFailure::unsupported_version);
    return;
  }
  // A Host line with an empty value still counts as present here.
  if (request.at_least(1, 1) && !has_host && !preface && request.method != "CONNECT") {
    fail(HeadFailure::missing_host);
    return;
  }
  if (has_host) {
    // Checked even when the target already named a host and this value goes unused.
    for (char c : first_host_) {
      if (!is_host_value_byte(c)) {
        fail(HeadFailure::malformed_host);
        return;
      }
    }
  }
  for (const auto& field : headers.fields()) {
    if (!is_token(field.name)) {
      fail(HeadFailure::invalid_header_name);
      return;
    }
  }

  // A host taken from the target wins over the Host header.
  if (request.host.empty() && has_host) {
    request.host = std::move(first_host_);
  }
  state_ = State::done;
}

ParsedHead parse_request_head(RequestHeadParser& parser, std::string_view bytes,
                              bool complete_stream) {
  // Feeding comes first: a head completed by these bytes is already done, and end_of_stream then
  // leaves it alone. Without complete_stream an unfinished head stays in the reading state, and a
  // later call with the same parser goes on from there.
  const std::size_t consumed = parser.feed(bytes);
  if (complete_stream) {
    parser.end_of_stream();
  }
  return {parser.state(), parser.failure(), consumed};
}

}  // namespace http
