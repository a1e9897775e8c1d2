#pragma once

#include <string_view>

namespace http {

inline constexpr std::size_t kSniffLength = 512;

// Classifies the first bytes of a body by the fixed signature table; never returns "".
//
// It lives in http, not beside the file service's content types, because the reply writer uses
// it too: a handler that sets no Content-Type gets one from the first bytes of its body, so a
// handler of any kind is typed the same way. In files it would need http to reach up into files.
std::string_view sniff_content_type(std::string_view data);

}  // namespace http
