#pragma once

#include <array>
#include <string>

#include "http/timestamp.hpp"

namespace http {

inline constexpr std::size_t kHttpDateLength = 29;

// IMF-fixdate of the instant in UTC, fractions of a second cut off:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::array<char, kHttpDateLength> format_http_date(Timestamp t);
std::string http_date_string(Timestamp t);

// The current time as a Timestamp.
Timestamp now();

}  // namespace http
