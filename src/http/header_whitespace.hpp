#pragma once

#include <string_view>

namespace http {

namespace detail {

// `text` without the bytes of the set at either end.
template <bool (*in_set)(char)>
constexpr std::string_view trim(std::string_view text) {
  while (!text.empty() && in_set(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && in_set(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace detail

// Spaces and tabs: what surrounds the elements of a list and the values of header lines.
constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view trim_spaces_and_tabs(std::string_view text) {
  return detail::trim<is_space_or_tab>(text);
}

// Space, tab, CR and LF: what list, tag, range and length values are trimmed of.
constexpr bool is_header_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view trim_header_whitespace(std::string_view text) {
  return detail::trim<is_header_whitespace>(text);
}

}  // namespace http
