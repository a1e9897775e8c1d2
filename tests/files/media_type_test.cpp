/*
 * Checks the parser for media type values and, on top of it, the function that prepares a host's
 * value for serving. Parsing yields a lower-case type and a map of parameters, or nothing when the
 * value is malformed. The host function returns nothing for invalid values, rewrites text types
 * that lack a charset, and hands other values back unchanged.
 */
#include "files/media_type.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Parameters = std::map<std::string, std::string>;

struct ParseCase {
  std::string value;
  std::string type;
  Parameters parameters;
};

// Type and parameter names are lower-cased, while parameter values keep their case. One trailing
// semicolon is allowed. A repeated name is accepted only with an equal value, so "a=1; A=1" gives
// one entry.
TEST(ParseMediaType, ReadsTypeAndParameters) {
  const std::vector<ParseCase> cases = {
      {"text/html", "text/html", {}},
      {" Text/HTML ; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
      {"application", "application", {}},
      {"text/x{y}", "text/x{y}", {}},
      {"text/plain;", "text/plain", {}},
      {"text/plain; a=b ; ", "text/plain", {{"a", "b"}}},
      {"text/plain ;a = b;c=d", "text/plain", {{"a", "b"}, {"c", "d"}}},
      {R"(text/plain; t="a \"q\" \\ b;c=d")", "text/plain", {{"t", R"(a "q" \ b;c=d)"}}},
      {R"(text/plain; t="")", "text/plain", {{"t", ""}}},
      {"text/plain; a=1; A=1", "text/plain", {{"a", "1"}}},
  };
  for (const auto& [value, type, parameters] : cases) {
    // The ASSERT comes before the members are read, because reading through an empty optional
    // would be undefined behaviour.
    const auto parsed = files::parse_media_type(value);
    ASSERT_TRUE(parsed.has_value()) << value;
    EXPECT_EQ(parsed->type, type) << value;
    EXPECT_EQ(parsed->parameters, parameters) << value;
  }
}

// Numbered pieces are joined from 0 upwards and stop at the first gap, so t*0 and t*2 without t*1
// give just "a". Only pieces whose name ends in a star are percent-decoded: %41 and %42 become
// "AB", while the unstarred "C%43" is added as it stands. A single t* wins over both a plain t and
// numbered pieces.
TEST(ParseMediaType, JoinsAndDecodesRfc2231Parameters) {
  const std::vector<ParseCase> cases = {
      {"text/plain; t*=utf-8''%E2%82%AC%20rates", "text/plain", {{"t", "\xE2\x82\xAC rates"}}},
      {"text/plain; t*=US-ASCII'en'a%20b", "text/plain", {{"t", "a b"}}},
      {R"(text/plain; t*0="abc "; t*1=def)", "text/plain", {{"t", "abc def"}}},
      {"text/plain; t*0*=utf-8''%41; t*1*=%42; t*2=C%43", "text/plain", {{"t", "ABC%43"}}},
      {"text/plain; t=plain; t*=utf-8''extended", "text/plain", {{"t", "extended"}}},
      {"text/plain; t*=utf-8''one; t*0=two", "text/plain", {{"t", "one"}}},
      {"text/plain; t*0=a; t*2=c", "text/plain", {{"t", "a"}}},
      // Pieces that cannot be decoded or joined leave the parameter out.
      {"text/plain; t*=iso-8859-1''x", "text/plain", {}},
      {"text/plain; t*=utf-8''%zz", "text/plain", {}},
      {"text/plain; t*=no-quotes", "text/plain", {}},
      {"text/plain; t*1=b", "text/plain", {}},
  };
  for (const auto& [value, type, parameters] : cases) {
    const auto parsed = files::parse_media_type(value);
    ASSERT_TRUE(parsed.has_value()) << value;
    EXPECT_EQ(parsed->type, type) << value;
    EXPECT_EQ(parsed->parameters, parameters) << value;
  }
}

// These fail as a whole, unlike an undecodable RFC 2231 value, which only drops its parameter. An
// unquoted empty value is malformed although a quoted one is valid, and two semicolons in a row
// fail where one at the end passes.
TEST(ParseMediaType, RejectsMalformedValues) {
  for (const char* value : {
           "",
           "   ",
           "/",
           "text/",
           "/html",
           "text/html/x",
           "text html",
           "te(xt/html",
           "t\xC3\xA9xt/html",
           "text/html; a",
           "text/html; a=",
           "text/html; =b",
           "text/html; a=b c=d",
           "text/html;;",
           "text/html; a=b;;",
           "text/html; a=\"unterminated",
           "text/html; a=\"line\nbreak\"",
           "text/html; a=\"x\"y",
           "text/html; a=(b)",
           "text/html; a=1; A=2",
           "text/html; a*=x; a*=y",
           "text/html; *=x",
       }) {
    EXPECT_FALSE(files::parse_media_type(value).has_value()) << value;
  }
}

// A missing or empty charset is filled with utf-8, and the value is then written anew: names in
// lower case, parameters sorted by name, so alpha comes before charset and zeta. In the extended
// form the decoded characters * ' % = are escaped again, which is why a bare * in the input comes
// out as %2A.
TEST(HostMediaType, AddsUtf8CharsetToTextTypesWithoutOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text/csv", "text/csv; charset=utf-8"},
      {"text/plain; format=flowed", "text/plain; charset=utf-8; format=flowed"},
      {"text/HTML ;Format=Flowed", "text/html; charset=utf-8; format=Flowed"},
      {"text/plain; zeta=1; alpha=2", "text/plain; alpha=2; charset=utf-8; zeta=1"},
      {R"(text/plain; charset="")", "text/plain; charset=utf-8"},
      {"text/plain; charset*=utf-8''", "text/plain; charset=utf-8"},
      {"text/plain;", "text/plain; charset=utf-8"},
      // Values that are not tokens are quoted, or written in RFC 2231 form when they hold
      // bytes outside printable ASCII (a tab excepted).
      {R"(text/plain; t="a b")", R"(text/plain; charset=utf-8; t="a b")"},
      {R"(text/plain; t="say \"hi\" \\")", R"(text/plain; charset=utf-8; t="say \"hi\" \\")"},
      {"text/plain; t=\"a\tb\"", "text/plain; charset=utf-8; t=\"a\tb\""},
      {"text/plain; t*=utf-8''caf%C3%A9%20%28x%29",
       "text/plain; charset=utf-8; t*=utf-8''caf%C3%A9%20%28x%29"},
      {"text/plain; t*=utf-8''%C3%A9*'%25%3D",
       "text/plain; charset=utf-8; t*=utf-8''%C3%A9%2A%27%25%3D"},
      {"text/plain; t=\"a\x01\"", "text/plain; charset=utf-8; t*=utf-8''a%01"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(files::host_media_type(value), std::optional<std::string>(expected)) << value;
  }
}

// A charset that is already there is kept together with its spelling and spacing. "Text/CSV" and "
// text/plain" get none added either: the test for a text type looks at the value as read, before
// case folding or trimming.
TEST(HostMediaType, KeepsOtherValidValuesExactlyAsRead) {
  for (const char* value : {
           "Text/CSV",
           " text/plain",
           "application/json",
           "IMAGE/PNG ; x=1",
           "text/plain; charset=iso-8859-1",
           "text/plain;  Charset=\"latin1\"",
           "text/plain; charset*=utf-8''latin1",
       }) {
    EXPECT_EQ(files::host_media_type(value), std::optional<std::string>(value)) << value;
  }
}

TEST(HostMediaType, RejectsInvalidValues) {
  for (const char* value : {"", "text/", "text/plain; a=1; a=2", "text/plain; charset", "x y"}) {
    EXPECT_EQ(files::host_media_type(value), std::nullopt) << value;
  }
}

}  // namespace
