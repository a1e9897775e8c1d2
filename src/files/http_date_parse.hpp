#pragma once

#include <optional>
#include <string_view>

#include "files/local_time_zone.hpp"
#include "http/timestamp.hpp"

namespace files {

// Reads an HTTP-date in any of its three forms: IMF-fixdate, the RFC 850 form and the asctime
// form. An RFC 850 zone token naming one of the host's own zones is read in that zone.
std::optional<http::Timestamp> parse_http_date(std::string_view text);

// The same, with the local zone given, so that the zone rule can be tried against any zone.
std::optional<http::Timestamp> parse_http_date(std::string_view text, const LocalTimeZone& local);

}  // namespace files
