/*
 * Exercises a header map whose names match in canonical form and whose fields and values keep the
 * order they were added in. The later tests turn to storage: a map built after another has ended,
 * a copy over existing fields, and values read from the map that receives them.
 */
#include "http/header_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HeaderMap, StoresCanonicalNamesAndOrderedValues) {
  EXPECT_EQ(http::canonical_header_name("content-type"), "Content-Type");
  EXPECT_EQ(http::canonical_header_name("ETAG"), "Etag");
  EXPECT_EQ(http::canonical_header_name("x-content-type-options"), "X-Content-Type-Options");
  // A space cannot occur in a header name, so the text comes back unchanged, not even capitalized.
  EXPECT_EQ(http::canonical_header_name("host name"), "host name");

  http::HeaderMap map;
  map.add("x-a", "1");
  map.add("X-A", "2");
  map.set("content-length", "5");
  EXPECT_EQ(map.get("X-a"), "1");
  ASSERT_NE(map.values("x-a"), nullptr);
  EXPECT_EQ(*map.values("x-a"), (std::vector<std::string>{"1", "2"}));
  // Replaces both earlier values, whereas add appends; the field also keeps its place before
  // Content-Length.
  map.set("X-A", "3");
  EXPECT_EQ(*map.values("X-A"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(map.fields().front().name, "X-A");
  map.erase("x-a");
  EXPECT_FALSE(map.contains("X-A"));
  EXPECT_EQ(map.get("Content-Length"), "5");
  EXPECT_EQ(map.get("Missing"), "");
}

// Flattens the map so that one comparison covers names, values and order: X-A holding 1 and 2
// becomes "X-A: 1 2".
std::vector<std::string> field_texts(const http::HeaderMap& map) {
  std::vector<std::string> texts;
  for (const auto& field : map.fields()) {
    std::string text = field.name + ":";
    for (const auto& value : field.values) {
      text += " " + value;
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(HeaderMap, AMapMadeFromTheStorageOfEndedMapsHoldsOnlyItsOwnFields) {
  {
    // Ends with fields of several values, long values and an erased field in its storage.
    http::HeaderMap ended;
    for (int i = 0; i < 12; ++i) {
      ended.add("X-" + std::to_string(i), std::string(40, static_cast<char>('a' + i)));
      ended.add("X-" + std::to_string(i), "second");
    }
    ended.erase("X-3");
  }
  http::HeaderMap map;
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains("X-1"));
  map.add("x-new", "v");
  // X-0 was also a name in the ended map, so a leftover value would show up here.
  map.set("X-0", "w");
  EXPECT_EQ(field_texts(map), (std::vector<std::string>{"X-New: v", "X-0: w"}));

  http::HeaderMap copy;
  copy.add("Stale", "1");
  copy.add("Stale-Too", "2");
  copy = map;
  EXPECT_EQ(field_texts(copy), field_texts(map));
  map.erase("X-New");
  map.add("Later", "x");
  EXPECT_EQ(field_texts(map), (std::vector<std::string>{"X-0: w", "Later: x"}));
}

TEST(HeaderMap, ValuesTakenFromTheMapItselfSurviveItsGrowth) {
  http::HeaderMap map;
  map.add("Origin", "a value longer than the short-string room");
  for (int i = 0; i < 40; ++i) {
    // The value passed to add comes from the same map, so it must stay intact while the fields
    // grow.
    map.add("Copy-" + std::to_string(i), map.get("Origin"));
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(map.get("Copy-" + std::to_string(i)), "a value longer than the short-string room");
  }
}

}  // namespace
