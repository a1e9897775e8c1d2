#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "http/request.hpp"
#include "http/token.hpp"

namespace http {

namespace detail {

// The user information before an authority's last "@": unreserved bytes, sub-delimiters, ":"
// and escapes, and "@" itself, since only the last one ends it.
inline constexpr auto kUserinfoBytes = byte_class("-._:~!$&'()*+,;=%@");
// A Host value: a registered name or a bracketed address literal, and a port. Every request
// has one, so it is checked inline.
inline constexpr auto kHostValueBytes = byte_class("!$%&'()*+,-.:;=[]_~");

constexpr bool all_in(const std::array<bool, 256>& byte_class, std::string_view text) {
  for (const char c : text) {
    if (!byte_class[static_cast<unsigned char>(c)]) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

// Fills path, raw_query, scheme, authority and, for an absolute-form target, host from the
// second field of the request line; false when the target cannot be one. Only a CONNECT may
// name an authority alone.
bool parse_request_target(std::string_view method, std::string_view target, Request& request);

// Splits an authority into its host-and-port, refusing what cannot be one.
bool parse_authority(std::string_view authority, std::string_view& host_and_port);

// Whether every byte of a Host header value can belong to a host and port.
constexpr bool is_host_value(std::string_view value) {
  return detail::all_in(detail::kHostValueBytes, value);
}

}  // namespace http
