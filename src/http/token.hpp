#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace http {

namespace detail {

// Letters, digits and the given punctuation, one lookup per byte.
constexpr std::array<bool, 256> byte_class(std::string_view punctuation) {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) {
    table[static_cast<std::size_t>(c)] = true;
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<std::size_t>(c)] = true;
  }
  for (int c = '0'; c <= '9'; ++c) {
    table[static_cast<std::size_t>(c)] = true;
  }
  for (const char c : punctuation) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}

// Header names and methods are checked byte by byte on every request.
inline constexpr auto kTokenBytes = byte_class("!#$%&'*+-.^_`|~");

}  // namespace detail

// RFC 7230 tchar: letters, digits and ! # $ % & ' * + - . ^ _ ` | ~
constexpr bool is_token_byte(unsigned char c) { return detail::kTokenBytes[c]; }

constexpr bool is_token(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (!is_token_byte(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace http
