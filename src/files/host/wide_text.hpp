#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace files::host {

// The Windows host files speak UTF-16 to the system and UTF-8 to the rest of the server.

// None when the text is not well-formed UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// A lone surrogate, which the system's names may hold, becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

}  // namespace files::host
