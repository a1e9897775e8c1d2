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

// "lists a token": one of the comma-separated elements, trimmed of spaces and tabs, equals the
// token ignoring ASCII case.
bool lists_token(std::string_view value, std::string_view token);
// "has a word": the word occurs, ignoring ASCII case, bounded on each side by the start or end
// of the value, a space, a comma or a tab.
bool has_word(std::string_view value, std::string_view word);

}  // namespace http
