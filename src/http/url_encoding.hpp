#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Each "%" and two hexadecimal digits become the byte they spell; every other byte, "+"
// included, stays. A "%" without two hexadecimal digits after it makes the text invalid.
std::optional<std::string> percent_decode(std::string_view text);
// Whether every "%" is followed by two hexadecimal digits, as percent_decode requires.
bool has_valid_percent_escapes(std::string_view text);

// The bytes that a place escapes, one look-up per byte.
using EscapedBytes = std::array<bool, 256>;

// The bytes for which `escapes` holds, as a table built at compile time.
template <class Predicate>
constexpr EscapedBytes escaped_bytes(Predicate escapes) {
  EscapedBytes table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = escapes(static_cast<unsigned char>(c));
  }
  return table;
}

// The case of the letters among an escape's hexadecimal digits: each place that escapes has its
// own, which its readers compare byte for byte.
enum class HexCase { upper, lower };

// Appends `text` with each byte of `escaped` written as "%" and two hexadecimal digits in
// `letters` case. Most text needs few escapes: each run between them is appended at once.
void append_percent_escaped(std::string& out, std::string_view text, const EscapedBytes& escaped,
                            HexCase letters);

// Writes a path for use in a URL: letters, digits and - . _ ~ $ & + , / : ; = @ pass through,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode_path(std::string_view path);
void append_percent_encoded_path(std::string& out, std::string_view path);

}  // namespace http
