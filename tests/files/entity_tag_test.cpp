/*
 * Checks the entity tag helpers with two tables: one for scanning a tag off the front of a header
 * value, one for the strong and weak comparison of two tags.
 */
#include "files/entity_tag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ScanCase {
  std::string text;
  std::optional<std::string> tag;  // nullopt: no tag at the front
  // Compared only when a tag is found; the cases without one leave it empty.
  std::string rest;
};

TEST(ScanEntityTag, FindsTheTagAtTheFrontAndReturnsWhatFollows) {
  // White space is dropped at both ends of the text, but not between the tag and what follows: "
  // junk" keeps its space. No separator is required either, so "a""b" gives "a" and leaves "b" to
  // the caller. The case with a NUL passes its length of 4, as a plain literal would end at that
  // byte.
  const std::vector<ScanCase> cases = {
      {R"("abc")", R"("abc")", ""},
      {R"(W/"abc")", R"(W/"abc")", ""},
      {R"("")", R"("")", ""},
      {R"(W/"")", R"(W/"")", ""},
      {" \t\r\n\"a\"\r\n ", R"("a")", ""},
      {R"("a", "b")", R"("a")", R"(, "b")"},
      {R"("a""b")", R"("a")", R"("b")"},
      {"\"!#~\x80\xff\"", "\"!#~\x80\xff\"", ""},
      {R"("a" junk)", R"("a")", " junk"},
      // Not a tag: no quotes, a lower-case or spaced prefix, a lone quote, no closing quote.
      {"abc", std::nullopt, ""},
      {R"(w/"abc")", std::nullopt, ""},
      {R"(W /"abc")", std::nullopt, ""},
      {"\"", std::nullopt, ""},
      {"W/\"", std::nullopt, ""},
      {"W/", std::nullopt, ""},
      {"", std::nullopt, ""},
      {R"("abc)", std::nullopt, ""},
      {"*", std::nullopt, ""},
      // Bytes that may not appear inside a tag.
      {R"("a b")", std::nullopt, ""},
      {"\"a\tb\"", std::nullopt, ""},
      {"\"a\x7f\"", std::nullopt, ""},
      {std::string("\"a\0\"", 4), std::nullopt, ""},
      {"\"a\x1f\"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto scanned = files::scan_entity_tag(c.text);
    // Stops the test on a mismatch, so that c.tag is known to hold a value when it is dereferenced
    // below.
    ASSERT_EQ(scanned.has_value(), c.tag.has_value()) << "text: " << c.text;
    if (scanned) {
      EXPECT_EQ(scanned->tag, *c.tag) << "text: " << c.text;
      EXPECT_EQ(scanned->rest, c.rest) << "text: " << c.text;
    }
  }
}

struct CompareCase {
  std::string_view a;
  std::string_view b;
  bool strong;
  bool weak;
};

TEST(EntityTagComparison, StrongNeedsEqualUnprefixedTagsWeakIgnoresThePrefix) {
  // A W/ tag does not even match itself strongly. Two empty strings match weakly but not strongly,
  // and W/"" differs from an empty string because its two quotes remain once the prefix is
  // ignored. The mixed pairs appear in both orders to show that the sides are interchangeable.
  const std::vector<CompareCase> cases = {
      {R"("1")", R"("1")", true, true},
      {R"("1")", R"("2")", false, false},
      {R"(W/"1")", R"(W/"1")", false, true},
      {R"(W/"1")", R"("1")", false, true},
      {R"("1")", R"(W/"1")", false, true},
      {R"("")", R"("")", true, true},
      {"", "", false, true},
      {R"("1")", "", false, false},
      {"", R"("1")", false, false},
      {R"(W/"")", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::strong_match(c.a, c.b), c.strong) << c.a << " vs " << c.b;
    EXPECT_EQ(files::weak_match(c.a, c.b), c.weak) << c.a << " vs " << c.b;
  }
}

}  // namespace
