#pragma once

#include <string_view>

namespace http {

// Spaces and tabs: what surrounds the elements of a list and the values of header lines.
constexpr bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view trim_spaces_and_tabs(std::string_view text) {
  while (!text.empty() && is_space_or_tab(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space_or_tab(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Space, tab, CR and LF: what list, tag, range and length values are trimmed of.
constexpr bool is_header_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr std::string_view trim_header_whitespace(std::string_view text) {
  while (!text.empty() && is_header_whitespace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_header_whitespace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace http
