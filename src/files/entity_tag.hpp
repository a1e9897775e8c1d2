#pragma once

#include <optional>
#include <string_view>

namespace files {

struct ScannedEntityTag {
  std::string_view tag;   // prefix "W/" (if any) and both quotes included
  std::string_view rest;  // the text after the closing quote
};

// The entity tag at the front of `text` (after header whitespace), or nothing when the front is
// not a well-formed tag.
std::optional<ScannedEntityTag> scan_entity_tag(std::string_view text);

// Equal, non-empty and neither weak.
bool strong_match(std::string_view a, std::string_view b);
// Equal once one "W/" prefix is removed from each.
bool weak_match(std::string_view a, std::string_view b);

}  // namespace files
