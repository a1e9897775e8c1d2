/*
 * Converts between raw bytes and percent-escaped URL text. Decoding and the validity check apply
 * the same escape rules, so a text passes one exactly when it passes the other; encoding copies
 * runs of plain bytes and escapes the rest through a table built at compile time.
 */
#include "http/url_encoding.hpp"

#include <array>

#include "http/hex_digit.hpp"

namespace http {
namespace {

// "%" is not in the set, so encoding an already encoded path escapes it again: "%20" becomes
// "%2520". "?" and "#" are escaped too, which keeps them from ending the path.
constexpr bool passes_unencoded(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@': return true;
    default: return false;
  }
}

// One look-up per byte instead of a chain of comparisons.
constexpr std::array<bool, 256> kPassesUnencoded = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < table.size(); ++c) {
    table[c] = passes_unencoded(static_cast<unsigned char>(c));
  }
  return table;
}();

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" fails as 0 + 2 >= 2, while "%41" goes on and
    // gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hex_digit_value(text[i + 1]);
    const int low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    // Skipping the digits means the output is never decoded twice: "%2541" becomes "%41", not "A".
    i += 2;
  }
  return out;
}

bool has_valid_percent_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) {
        return false;
      }
      if (hex_digit_value(text[i + 1]) < 0 || hex_digit_value(text[i + 2]) < 0) {
        return false;
      }
      i += 2;
    }
  }
  return true;
}

void append_percent_encoded_path(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Most names pass whole: each run of passing bytes is appended at once, not byte by byte.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A plain char may be negative for bytes from 0x80 up and would index outside the table.
    const auto byte = static_cast<unsigned char>(path[i]);
    if (kPassesUnencoded[byte]) {
      continue;
    }
    out.append(path.substr(run_start, i - run_start));
    const std::array<char, 3> escape = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
    out.append(escape.data(), escape.size());
    run_start = i + 1;
  }
  // For "a b" the loop wrote "a" and "%20", and this adds "b". After a final escaped byte
  // run_start equals the size, and substr gives an empty view.
  out.append(path.substr(run_start));
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  append_percent_encoded_path(out, path);
  return out;
}

}  // namespace http
