// Entity tags: scanning them from a field value and comparing them strongly or weakly.

#include "files/entity_tag.hpp"

#include <cstddef>

#include "http/header_whitespace.hpp"

namespace files {

namespace {

constexpr std::string_view kWeakPrefix = "W/";

// Every byte but the controls, the space, the double quote and DEL.
constexpr bool is_tag_byte(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7F); }

std::string_view without_weak_prefix(std::string_view tag) {
  if (tag.starts_with(kWeakPrefix)) {
    tag.remove_prefix(kWeakPrefix.size());
  }
  return tag;
}

}  // namespace

std::optional<ScannedEntityTag> scan_entity_tag(std::string_view text) {
  text = http::trim_header_whitespace(text);
  const std::size_t open = text.starts_with(kWeakPrefix) ? kWeakPrefix.size() : 0;
  // The subtraction cannot wrap: open is 2 only when the text starts with "W/". Two bytes must
  // remain for the quotes.
  if (text.size() - open < 2 || text[open] != '"') {
    return std::nullopt;
  }
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      return ScannedEntityTag{text.substr(0, i + 1), text.substr(i + 1)};
    }
    if (!is_tag_byte(c)) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool strong_match(std::string_view a, std::string_view b) {
  // The tags are equal here, so one front byte speaks for both: W/"a" does not match itself.
  return a == b && !a.empty() && a.front() == '"';
}

bool weak_match(std::string_view a, std::string_view b) {
  return without_weak_prefix(a) == without_weak_prefix(b);
}

}  // namespace files
