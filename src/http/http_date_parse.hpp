#pragma once

#include <optional>
#include <string_view>

#include "http/local_time_zone.hpp"
#include "http/timestamp.hpp"

namespace http {

// Reads an HTTP-date in any of its three forms: IMF-fixdate, the RFC 850 form and the asctime
// form. An RFC 850 zone token naming one of the local zone's abbreviations is read in that zone;
// the server passes the host's zone, tests and fuzzing a fixed one.
std::optional<Timestamp> parse_http_date(std::string_view text, const LocalTimeZone& local);

}  // namespace http
