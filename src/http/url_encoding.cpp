// Percent-decoding, and percent-escaping a set of bytes in a given letter case.

#include "http/url_encoding.hpp"

#include <algorithm>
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

constexpr EscapedBytes kPathEscapes =
    escaped_bytes([](unsigned char c) { return !passes_unencoded(c); });

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  // Most paths hold no escape: the bytes before the first one are taken whole.
  const std::size_t first_escape = std::min(text.find('%'), text.size());
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, first_escape));
  for (std::size_t i = first_escape; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hex_digit_value(text[i + 1]);
    const int low = hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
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

namespace {

// Inlined into each caller below, so that a listing's paths, escaped name by name, go through a
// loop specialised for their one table and case.
[[gnu::always_inline]] inline void escape_into(std::string& out, std::string_view text,
                                               const EscapedBytes& escaped, HexCase letters) {
  const std::string_view digits =
      letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!escaped[byte]) {
      continue;
    }
    out.append(text.substr(run_start, i - run_start));
    const std::array<char, 3> escape = {'%', digits[byte >> 4U], digits[byte & 0x0FU]};
    out.append(escape.data(), escape.size());
    run_start = i + 1;
  }
  out.append(text.substr(run_start));
}

}  // namespace

void append_percent_escaped(std::string& out, std::string_view text, const EscapedBytes& escaped,
                            HexCase letters) {
  escape_into(out, text, escaped, letters);
}

void append_percent_encoded_path(std::string& out, std::string_view path) {
  escape_into(out, path, kPathEscapes, HexCase::upper);
}

std::string percent_encode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  append_percent_encoded_path(out, path);
  return out;
}

}  // namespace http
