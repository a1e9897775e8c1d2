// The two readings of a list-valued field: as a list of tokens and as a text of words.

#include "http/token_list.hpp"

#include <cstddef>

#include "http/header_whitespace.hpp"
#include "http/token.hpp"

namespace http {

bool lists_token(std::string_view value, std::string_view token) {
  while (true) {
    const std::size_t comma = value.find(',');
    // With no comma left, substr takes the whole rest, so the last element is compared before the
    // loop ends.
    if (equals_ignoring_ascii_case(trim_spaces_and_tabs(value.substr(0, comma)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    value.remove_prefix(comma + 1);
  }
}

bool has_word(std::string_view value, std::string_view word) {
  if (word.empty() || word.size() > value.size()) {
    return false;
  }
  auto is_boundary = [](char c) { return c == ' ' || c == ',' || c == '\t'; };
  for (std::size_t start = 0; start + word.size() <= value.size(); ++start) {
    // In "keep-close", "close" is rejected because "-" is no boundary.
    if (start > 0 && !is_boundary(value[start - 1])) {
      continue;
    }
    const std::size_t end = start + word.size();
    if (end != value.size() && !is_boundary(value[end])) {
      continue;
    }
    if (equals_ignoring_ascii_case(value.substr(start, word.size()), word)) {
      return true;
    }
  }
  return false;
}

}  // namespace http
