#pragma once

#include <string_view>

namespace http {

// The reason phrase sent after a status code; empty for a code this system never sends.
std::string_view status_text(int code);

// 1xx, 204 and 304 replies carry no body.
constexpr bool status_allows_body(int code) {
  return !((code >= 100 && code < 200) || code == 204 || code == 304);
}

}  // namespace http
