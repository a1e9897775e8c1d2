#pragma once

#include <optional>
#include <string_view>

#include "http/timestamp.hpp"

namespace files {

// Reads an HTTP-date in any of its three forms: IMF-fixdate, the RFC 850 form and the asctime
// form.
std::optional<http::Timestamp> parse_http_date(std::string_view text);

}  // namespace files
