#pragma once

#include <string_view>

namespace http {

// "lists a token": one of the comma-separated elements, trimmed of spaces and tabs, equals the
// token ignoring ASCII case.
bool lists_token(std::string_view value, std::string_view token);
// "has a word": the word occurs, ignoring ASCII case, bounded on each side by the start or end
// of the value, a space, a comma or a tab.
bool has_word(std::string_view value, std::string_view word);

}  // namespace http
