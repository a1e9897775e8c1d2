#pragma once

#include <string_view>

namespace http {

inline constexpr std::size_t kSniffLength = 512;

// Classifies the first bytes of a body by the fixed signature table; never returns "".
std::string_view sniff_content_type(std::string_view data);

}  // namespace http
