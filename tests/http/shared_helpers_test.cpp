/*
 * Checks the small helpers for paths, percent escapes, HTML text, dates and header maps, each by
 * comparing literal inputs with literal results. The header map tests go further and look at
 * order, reuse of storage and values that come from the map itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/header_map.hpp"
#include "http/html_escape.hpp"
#include "http/http_date.hpp"
#include "http/request_path.hpp"
#include "http/url_encoding.hpp"

namespace {

// Only "." and ".." are special as whole segments; "..." and "..a" are plain names and stay.
TEST(LexicallyCleanPath, AppliesTheFourRulesUntilNoneApplies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/../x", "/x"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"/a/../..", "/"},
      {"/x//y/", "/x/y"},
      {"/a/./b", "/a/b"},
      {"/a/b/c/../../d", "/a/d"},
      {"/.../x", "/.../x"},
      {"/..a/b", "/..a/b"},
      {"a/b", "/a/b"},
      {"/a/b/..", "/a"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(http::lexically_clean_path(input), expected) << "input: " << input;
  }
}

// Hex digits count in either case, and a plus sign stays a plus. One broken escape makes the whole
// result empty, with no partial text.
TEST(PercentDecode, DecodesEscapesAndRejectsBrokenOnes) {
  EXPECT_EQ(http::percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(http::percent_decode("/%41%2f%2F"), "/A//");
  EXPECT_EQ(http::percent_decode("/a+b"), "/a+b");
  EXPECT_EQ(http::percent_decode("%e2%82%ac"), "\xE2\x82\xAC");
  // The length is given because a NUL would otherwise end the expected string after the slash.
  EXPECT_EQ(http::percent_decode("/%00"), std::string("/\0", 2));
  for (const char* bad : {"/%zz", "/%", "/%4", "%g0", "/a%2"}) {
    EXPECT_FALSE(http::percent_decode(bad).has_value()) << bad;
  }
}

// Works byte by byte, so the two bytes of an accented letter give two escapes. The percent sign is
// escaped too, so encoding a path twice changes it again.
TEST(PercentEncodePath, KeepsThePathCharactersAndEncodesTheRest) {
  EXPECT_EQ(http::percent_encode_path("/img/a b.png"), "/img/a%20b.png");
  EXPECT_EQ(http::percent_encode_path("-._~$&+,/:;=@azAZ09"), "-._~$&+,/:;=@azAZ09");
  EXPECT_EQ(http::percent_encode_path("?#%\"'<>"), "%3F%23%25%22%27%3C%3E");
  EXPECT_EQ(http::percent_encode_path("caf\xC3\xA9\x01"), "caf%C3%A9%01");
}

TEST(PercentEscape, EscapesExactlyTheGivenBytesInTheGivenCase) {
  constexpr http::EscapedBytes kSpaceAndHigh =
      http::escaped_bytes([](unsigned char c) { return c == ' ' || c >= 0x80; });
  const std::string text = "a b\xC3\xA9%2f";
  // Starts with a character in place to show that the function appends and does not overwrite.
  std::string upper = "=";
  http::append_percent_escaped(upper, text, kSpaceAndHigh, http::HexCase::upper);
  // The percent sign is not in the set, so the "%2f" from the input passes through in its own
  // case; only new escapes follow the chosen one.
  EXPECT_EQ(upper, "=a%20b%C3%A9%2f");
  std::string lower;
  http::append_percent_escaped(lower, text, kSpaceAndHigh, http::HexCase::lower);
  EXPECT_EQ(lower, "a%20b%c3%a9%2f");
  std::string none;
  http::append_percent_escaped(none, "", kSpaceAndHigh, http::HexCase::upper);
  EXPECT_EQ(none, "");
}

// The ampersands of the new entities are not escaped again within a call, but a second call would
// do so, as "&amp;" shows.
TEST(HtmlEscape, ReplacesTheFiveCharactersInOnePass) {
  EXPECT_EQ(http::html_escape("Tom & Jerry's <b>\"x\""),
            "Tom &amp; Jerry&#39;s &lt;b&gt;&#34;x&#34;");
  EXPECT_EQ(http::html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(http::html_escape("caf\xC3\xA9"), "caf\xC3\xA9");
}

// The fraction counts forward from the seconds, also before 1970: {-1, 999999999} lies just before
// the epoch and is cut to 23:59:59, not rounded up to midnight.
TEST(HttpDate, FormatsImfFixdateInUtcWithFractionsCut) {
  const std::vector<std::pair<http::Timestamp, std::string>> cases = {
      {{784111777, 0}, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {{1, 0}, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {{-1, 999999999}, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {{951825600, 999999999}, "Tue, 29 Feb 2000 12:00:00 GMT"},
      {{4102444799, 0}, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& [time, expected] : cases) {
    EXPECT_EQ(http::http_date_string(time), expected);
  }
}

TEST(HeaderMap, StoresCanonicalNamesAndOrderedValues) {
  EXPECT_EQ(http::canonical_header_name("content-type"), "Content-Type");
  EXPECT_EQ(http::canonical_header_name("ETAG"), "Etag");
  EXPECT_EQ(http::canonical_header_name("x-content-type-options"), "X-Content-Type-Options");
  // The space cannot stand in a header name, so the text comes back unchanged.
  EXPECT_EQ(http::canonical_header_name("host name"), "host name");

  http::HeaderMap map;
  map.add("x-a", "1");
  map.add("X-A", "2");
  map.set("content-length", "5");
  EXPECT_EQ(map.get("X-a"), "1");
  // Stops the test before the pointer is dereferenced if the field is not found.
  ASSERT_NE(map.values("x-a"), nullptr);
  EXPECT_EQ(*map.values("x-a"), (std::vector<std::string>{"1", "2"}));
  map.set("X-A", "3");
  EXPECT_EQ(*map.values("X-A"), (std::vector<std::string>{"3"}));
  // Replacing the value leaves the field in its first place.
  EXPECT_EQ(map.fields().front().name, "X-A");
  map.erase("x-a");
  EXPECT_FALSE(map.contains("X-A"));
  EXPECT_EQ(map.get("Content-Length"), "5");
  // An absent field reads like an empty one; contains tells them apart.
  EXPECT_EQ(map.get("Missing"), "");
}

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

// The inner scope ends before the new map is made, so storage left behind may be taken up again.
// X-0 then has to hold "w" alone, without its earlier two values.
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
  map.set("X-0", "w");
  EXPECT_EQ(field_texts(map), (std::vector<std::string>{"X-New: v", "X-0: w"}));

  http::HeaderMap copy;
  copy.add("Stale", "1");
  copy.add("Stale-Too", "2");
  // Assignment replaces the two stale fields and does not merge with them.
  copy = map;
  EXPECT_EQ(field_texts(copy), field_texts(map));
  map.erase("X-New");
  map.add("Later", "x");
  // Erasing keeps the order of the remaining fields, and a new one goes to the end.
  EXPECT_EQ(field_texts(map), (std::vector<std::string>{"X-0: w", "Later: x"}));
}

// The value read from the map goes straight into add, which may have to move the fields to make
// room. It has to be copied before the old storage is given up.
TEST(HeaderMap, ValuesTakenFromTheMapItselfSurviveItsGrowth) {
  http::HeaderMap map;
  map.add("Origin", "a value longer than the short-string room");
  for (int i = 0; i < 40; ++i) {
    map.add("Copy-" + std::to_string(i), map.get("Origin"));
  }
  // Reading back only after all 40 additions also covers damage that later growth does to earlier
  // entries.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(map.get("Copy-" + std::to_string(i)), "a value longer than the short-string room");
  }
}

}  // namespace
