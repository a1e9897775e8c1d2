// The request target: its forms, its path and query, and the rules for a Host value.

#include "http/request/request_target.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "http/token.hpp"
#include "http/url_encoding.hpp"

namespace http {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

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

// The scheme of an absolute-form target: letters first, then letters, digits, + - and . up to
// the first ":". Empty when the target has none; false for a target that starts with ":".
bool split_scheme(std::string_view target, std::string_view& scheme, std::string_view& rest) {
  scheme = {};
  rest = target;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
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
      scheme = target.substr(0, i);
      rest = target.substr(i + 1);
    }
    break;
  }
  return true;
}

// The part of an absolute-form target after its scheme: an authority after "//" and a path,
// a path alone, or an opaque rest, which names no request path.
bool parse_after_scheme(std::string_view rest, Request& request, std::string_view& path) {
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
  }
  return true;
}

}  // namespace

bool parse_authority(std::string_view authority, std::string_view& host_and_port) {
  const std::size_t at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!detail::all_in(detail::kUserinfoBytes, userinfo) || !has_valid_percent_escapes(userinfo)) {
      return false;
    }
    host = authority.substr(at + 1);
  }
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
  if (!has_valid_percent_escapes(host)) {
    return false;
  }
  host_and_port = host;
  return true;
}

bool parse_request_target(std::string_view method, std::string_view target, Request& request) {
  if (target.empty() || has_control_byte(target)) {
    return false;
  }
  // A CONNECT names an authority; it is read as if it followed "http://", which is then
  // forgotten again.
  std::string connect_form;
  std::string_view raw = target;
  const bool authority_only = method == "CONNECT" && target.front() != '/';
  if (authority_only) {
    connect_form = "http://";
    connect_form.append(target);
    raw = connect_form;
  }
  if (raw == "*") {
    request.path = "*";
    return true;
  }

  std::string_view scheme;
  std::string_view rest;
  if (!split_scheme(raw, scheme, rest)) {
    return false;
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
    if (!parse_after_scheme(rest, request, path)) {
      return false;
    }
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
  auto decoded = percent_decode(path);
  if (!decoded) {
    return false;
  }
  request.path = std::move(*decoded);
  return true;
}

}  // namespace http
