#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// Each "%" and two hexadecimal digits become the byte they spell; every other byte, "+"
// included, stays. A "%" without two hexadecimal digits after it makes the text invalid.
std::optional<std::string> percent_decode(std::string_view text);
// Whether every "%" is followed by two hexadecimal digits, as percent_decode requires.
bool has_valid_percent_escapes(std::string_view text);

// Writes a path for use in a URL: letters, digits and - . _ ~ $ & + , / : ; = @ pass through,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode_path(std::string_view path);
void append_percent_encoded_path(std::string& out, std::string_view path);

}  // namespace http
