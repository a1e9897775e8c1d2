// Entity tags at the front of a header value: a scanned tag is a quoted opaque value with an
// optional "W/" in front, it and the rest are consecutive pieces of the input, and the two
// comparisons keep their algebra (symmetric, strong implies weak, weak ignores "W/").
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/entity_tag.hpp"
#include "http/header_whitespace.hpp"
#include "property_check.hpp"

namespace {

bool is_opaque_tag(std::string_view tag) {
  if (tag.starts_with("W/")) {
    tag.remove_prefix(2);
  }
  return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"' &&
         tag.substr(1, tag.size() - 2).find('"') == std::string_view::npos;
}

void check_comparisons(std::string_view a, std::string_view b) {
  require(files::strong_match(a, b) == files::strong_match(b, a), "strong matching is symmetric");
  require(files::weak_match(a, b) == files::weak_match(b, a), "weak matching is symmetric");
  require(!files::strong_match(a, b) || files::weak_match(a, b), "a strong match is a weak one");
  require(!files::strong_match(a, b) || !a.starts_with("W/"), "a weak tag never matches strongly");
  const std::string weak_a = "W/" + std::string(a);
  require(files::weak_match(weak_a, b) == files::weak_match(a, b) || a.starts_with("W/"),
          "weak matching ignores one W/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view text = input;
  std::string_view previous;
  // Walk the value as a list would be walked: tag, then whatever follows it.
  for (int tags = 0; tags < 8; ++tags) {
    const auto scanned = files::scan_entity_tag(text);
    if (!scanned) {
      break;
    }
    require(is_opaque_tag(scanned->tag), "a scanned tag is quoted, with at most W/ in front");
    const char* const end = text.data() + text.size();
    require(scanned->tag.data() >= text.data() &&
                scanned->tag.data() + scanned->tag.size() == scanned->rest.data() &&
                scanned->rest.data() + scanned->rest.size() <= end,
            "tag and rest are consecutive pieces of the text");
    const std::string_view after_rest(
        scanned->rest.data() + scanned->rest.size(),
        static_cast<std::size_t>(end - (scanned->rest.data() + scanned->rest.size())));
    require(http::trim_header_whitespace(after_rest).empty(),
            "only whitespace is trimmed after the rest");
    require(http::trim_header_whitespace(text.substr(0, scanned->tag.data() - text.data())).empty(),
            "only whitespace comes before the tag");
    if (!previous.empty()) {
      check_comparisons(previous, scanned->tag);
    }
    check_comparisons(scanned->tag, scanned->tag);
    previous = scanned->tag;
    text = scanned->rest;
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  return 0;
}
