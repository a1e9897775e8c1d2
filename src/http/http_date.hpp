#pragma once

#include <array>
#include <string>
#include <string_view>

#include "http/timestamp.hpp"

namespace http {

inline constexpr std::size_t kHttpDateLength = 29;

// IMF-fixdate of the instant in UTC, fractions of a second cut off:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::array<char, kHttpDateLength> format_http_date(Timestamp t);
std::string http_date_string(Timestamp t);

// The current time as a Timestamp.
Timestamp now();

// The current time as an IMF-fixdate, formatted once a second for each thread. The text stays
// valid on this thread until the next call.
std::string_view cached_http_date_now();

}  // namespace http
