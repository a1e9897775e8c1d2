#pragma once

#include <string_view>

#include "http/request.hpp"

namespace http {

// Fills path, raw_query, scheme, authority and, for an absolute-form target, host from the
// second field of the request line; false when the target cannot be one. Only a CONNECT may
// name an authority alone.
bool parse_request_target(std::string_view method, std::string_view target, Request& request);

// Splits an authority into its host-and-port, refusing what cannot be one.
bool parse_authority(std::string_view authority, std::string_view& host_and_port);

// Whether every byte of a Host header value can belong to a host and port.
bool is_host_value(std::string_view value);

}  // namespace http
