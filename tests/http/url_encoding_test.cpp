/*
 * Pins percent-decoding and two encoders against literal strings. Decoding gives an empty optional
 * for a malformed escape; the encoders work byte by byte, so one UTF-8 character becomes several
 * escapes.
 */
#include "http/url_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PercentDecode, DecodesEscapesAndRejectsBrokenOnes) {
  EXPECT_EQ(http::percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(http::percent_decode("/%41%2f%2F"), "/A//");
  EXPECT_EQ(http::percent_decode("/a+b"), "/a+b");
  EXPECT_EQ(http::percent_decode("%e2%82%ac"), "\xE2\x82\xAC");
  // The explicit length keeps the decoded NUL, at which a plain literal would end.
  EXPECT_EQ(http::percent_decode("/%00"), std::string("/\0", 2));
  for (const char* bad : {"/%zz", "/%", "/%4", "%g0", "/a%2"}) {
    EXPECT_FALSE(http::percent_decode(bad).has_value()) << bad;
  }
}

TEST(PercentEncodePath, KeepsThePathCharactersAndEncodesTheRest) {
  EXPECT_EQ(http::percent_encode_path("/img/a b.png"), "/img/a%20b.png");
  EXPECT_EQ(http::percent_encode_path("-._~$&+,/:;=@azAZ09"), "-._~$&+,/:;=@azAZ09");
  EXPECT_EQ(http::percent_encode_path("?#%\"'<>"), "%3F%23%25%22%27%3C%3E");
  EXPECT_EQ(http::percent_encode_path("caf\xC3\xA9\x01"), "caf%C3%A9%01");
}

TEST(PercentEscape, EscapesExactlyTheGivenBytesInTheGivenCase) {
  // The percent sign is not in this set, so the text's own %2f passes through unchanged, in lower
  // case even under HexCase::upper.
  constexpr http::EscapedBytes kSpaceAndHigh =
      http::escaped_bytes([](unsigned char c) { return c == ' ' || c >= 0x80; });
  const std::string text = "a b\xC3\xA9%2f";
  // Starts non-empty to show that the call appends and keeps what is there.
  std::string upper = "=";
  http::append_percent_escaped(upper, text, kSpaceAndHigh, http::HexCase::upper);
  EXPECT_EQ(upper, "=a%20b%C3%A9%2f");
  std::string lower;
  http::append_percent_escaped(lower, text, kSpaceAndHigh, http::HexCase::lower);
  EXPECT_EQ(lower, "a%20b%c3%a9%2f");
  std::string none;
  http::append_percent_escaped(none, "", kSpaceAndHigh, http::HexCase::upper);
  EXPECT_EQ(none, "");
}

}  // namespace
