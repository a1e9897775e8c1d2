/*
 * Checks how a Range header value becomes byte ranges, and how those ranges and a file size become
 * the reply to send. The parsing and reply tests walk tables of cases, with the failing value
 * attached to each failure. Parsing is tested alone first, then the choice between a whole,
 * single-range or multipart reply, which also takes a callback that fills a buffer for the
 * boundary. The two callbacks here make that step predictable: one always succeeds with zeros, the
 * other always fails.
 */
#include "files/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace files {

// Readable failures: "first+length" instead of the object's bytes.
void PrintTo(const ByteRange& range, std::ostream* out) {
  *out << range.first << "+" << range.length;
}

}  // namespace files

namespace {

using files::ByteRange;
using files::RangeError;

// When error is set, ranges is not compared. When both are empty, the row expects success with no
// ranges, which is a different outcome from no_overlap.
struct ParseCase {
  std::string value;
  std::int64_t size;
  // Either the ranges or the error.
  std::vector<ByteRange> ranges;
  std::optional<RangeError> error;
};

// Handles both outcomes, so it can be called before the test knows which one it got. Ranges {1, 2}
// and {3, 2} read "[ 1+2 3+2 ]", and an empty list reads "[ ]".
std::string describe_outcome(const http::Expected<std::vector<ByteRange>, RangeError>& outcome) {
  if (!outcome) {
    return std::string(files::describe(outcome.error()));
  }
  std::string text = "[";
  for (const ByteRange& range : *outcome) {
    // Appended piece by piece: g++ 12 -O3 misreports a string that begins with a literal.
    text.push_back(' ');
    text.append(std::to_string(range.first));
    text.push_back('+');
    text.append(std::to_string(range.length));
  }
  return text + " ]";
}

TEST(ParseRanges, AcceptsClampsSkipsAndRefusesAsTheRulesSay) {
  constexpr auto kInvalid = RangeError::invalid;
  constexpr auto kNoOverlap = RangeError::no_overlap;
  // The size decides which error a reversed range gives. For "bytes=5-2" at size 5 the first
  // offset is already past the end, so the element is skipped and the result is no_overlap; at
  // size 6 the offset is inside the file, the last offset is read, and 2 before 5 is invalid.
  const std::vector<ParseCase> cases = {
      {"", 100, {}, {}},
      {"bytes=0-0", 1, {{0, 1}}, {}},
      {"bytes=0-4", 100, {{0, 5}}, {}},
      // Suffix ranges: the last n bytes, clamped to the file.
      {"bytes=-3", 100, {{97, 3}}, {}},
      {"bytes=-500", 100, {{0, 100}}, {}},
      {"bytes=-0", 100, {}, kNoOverlap},
      {"bytes=-+3", 100, {{97, 3}}, {}},
      {"bytes=--3", 100, {}, kInvalid},
      {"bytes=-", 100, {}, kInvalid},
      {"bytes=-x", 100, {}, kInvalid},
      {"bytes=-5-3", 100, {}, kInvalid},
      // A last offset beyond the file is clamped; an open end runs to the end.
      {"bytes=50-1000", 100, {{50, 50}}, {}},
      {"bytes=0-100", 100, {{0, 100}}, {}},
      {"bytes=99-100", 100, {{99, 1}}, {}},
      {"bytes=50-", 100, {{50, 50}}, {}},
      {"bytes=99-99", 100, {{99, 1}}, {}},
      // A first offset at or beyond the size overlaps nothing; its last part is not looked at.
      {"bytes=100-", 100, {}, kNoOverlap},
      {"bytes=100-,0-1", 100, {{0, 2}}, {}},
      {"bytes=0-1,100-", 100, {{0, 2}}, {}},
      {"bytes=200-x", 100, {}, kNoOverlap},
      {"bytes=5-2", 100, {}, kInvalid},
      {"bytes=5-2", 5, {}, kNoOverlap},
      {"bytes=5-2", 3, {}, kNoOverlap},
      {"bytes=5-2", 6, {}, kInvalid},
      // The unit is exactly "bytes=".
      {"Bytes=0-1", 100, {}, kInvalid},
      {"bytes =0-1", 100, {}, kInvalid},
      {" bytes=0-1", 100, {}, kInvalid},
      {"items=0-1", 100, {}, kInvalid},
      {"bytes", 100, {}, kInvalid},
      // Elements.
      {"bytes=1-2-3", 100, {}, kInvalid},
      {"bytes=5", 100, {}, kInvalid},
      {"bytes=", 100, {}, {}},
      {"bytes=,,,", 100, {}, {}},
      {"bytes= , \t,", 100, {}, {}},
      {"bytes= 1 - 2 ,\t3-\r\n4 ", 100, {{1, 2}, {3, 2}}, {}},
      {"bytes=1,,2-3", 100, {}, kInvalid},
      {"bytes=0-1,,,4-5", 100, {{0, 2}, {4, 2}}, {}},
      {"bytes=1 0-20", 100, {}, kInvalid},
      {"bytes=10-2 0", 100, {}, kInvalid},
      // Numbers: an optional sign, then digits that fit in 64 bits.
      {"bytes=+1-+2", 100, {{1, 2}}, {}},
      {"bytes=++1-2", 100, {}, kInvalid},
      {"bytes=+-1-2", 100, {}, kInvalid},
      {"bytes=1-+", 100, {}, kInvalid},
      {"bytes=0--0", 100, {{0, 1}}, {}},
      {"bytes=3--1", 100, {}, kInvalid},
      {"bytes=0x1-2", 100, {}, kInvalid},
      {"bytes=0-9223372036854775807", 100, {{0, 100}}, {}},
      {"bytes=0-9223372036854775808", 100, {}, kInvalid},
      {"bytes=9223372036854775807-", 100, {}, kNoOverlap},
      {"bytes=9223372036854775808-", 100, {}, kInvalid},
      {"bytes=-9223372036854775807", 100, {{0, 100}}, {}},
      {"bytes=-99999999999999999999", 100, {}, kInvalid},
      // Neither sorted nor merged.
      {"bytes=0-,0-", 10, {{0, 10}, {0, 10}}, {}},
      {"bytes=0-4,0-4", 10, {{0, 5}, {0, 5}}, {}},
      {"bytes=4-5,0-1", 10, {{4, 2}, {0, 2}}, {}},
      // The first invalid element decides, whatever came before it.
      {"bytes=0-1,x", 100, {}, kInvalid},
      {"bytes=100-,x", 100, {}, kInvalid},
      {"bytes=0-1,5-2,200-", 100, {}, kInvalid},
      // An empty file: nothing overlaps, but invalid stays invalid.
      {"bytes=0-0", 0, {}, kNoOverlap},
      {"bytes=-5", 0, {}, kNoOverlap},
      {"bytes=0-", 0, {}, kNoOverlap},
      {"bytes=", 0, {}, {}},
      {"bytes=x", 0, {}, kInvalid},
  };
  for (const ParseCase& test : cases) {
    const auto outcome = files::parse_ranges(test.value, test.size);
    SCOPED_TRACE("value \"" + test.value + "\", size " + std::to_string(test.size) + ", got " +
                 describe_outcome(outcome));
    // The ASSERT checks come before the access to error() or the value, since reading the
    // alternative that is not held is not valid. A failed ASSERT leaves the whole test, so later
    // rows do not run; a failed EXPECT lets them go on.
    if (test.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *test.error);
    } else {
      ASSERT_TRUE(outcome.has_value());
      // Vector equality also compares order and repeats, which is what holds the parser to neither
      // sorting nor merging.
      EXPECT_EQ(*outcome, test.ranges);
    }
  }
}

TEST(ParseRanges, ErrorMessagesAreTheReplyTexts) {
  EXPECT_EQ(files::describe(RangeError::invalid), "invalid range");
  EXPECT_EQ(files::describe(RangeError::no_overlap), "invalid range: failed to overlap");
}

TEST(ContentRangeText, NamesFirstLastAndSizeInPlainDecimal) {
  EXPECT_EQ(files::content_range_text({0, 5}, 100), "bytes 0-4/100");
  // The last offset is inclusive: 97 + 3 - 1 = 99.
  EXPECT_EQ(files::content_range_text({97, 3}, 100), "bytes 97-99/100");
  EXPECT_EQ(files::content_range_text({0, 1}, 1), "bytes 0-0/1");
  // The largest size an int64 holds: first + length comes to exactly that maximum, so the last
  // offset can be computed without overflow.
  EXPECT_EQ(files::content_range_text({9223372036854775806, 1}, 9223372036854775807),
            "bytes 9223372036854775806-9223372036854775806/9223372036854775807");
}

// Leaves the buffer all zeros, so the boundary is the same on every run and can be compared as
// sixty '0' characters.
bool zero_fill(std::span<std::byte> buffer) {
  std::fill(buffer.begin(), buffer.end(), std::byte{0});
  return true;
}

// Reports failure without touching the buffer.
bool failing_fill(std::span<std::byte> /*buffer*/) { return false; }

TEST(SelectRangeReply, DecidesTheShapeOrTheRefusalFromTheValueAndTheSize) {
  using Kind = files::RangeReply::Kind;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // For a row with an error, kind, send_size and content_range are placeholders that the loop
  // never compares.
  struct Case {
    std::string value;
    std::int64_t size;
    Kind kind;
    std::int64_t send_size;
    std::string content_range;        // single only
    std::optional<RangeError> error;  // a refusal instead of a reply
  };
  // The 314 is 122 bytes for the first part, 124 for the second with its leading line break, and
  // 68 for the closing delimiter. Ranges totalling more than the file, 20 bytes of 10, fall back
  // to the whole file. In the last row the lengths add up to exactly kMax, so multipart framing on
  // top would not fit in 64 bits, and the whole file is expected again. An empty file turns
  // no_overlap into a plain whole reply, but invalid is still refused.
  const std::vector<Case> cases = {
      {"", 10, Kind::whole, 10, "", std::nullopt},
      {"bytes=2-4", 10, Kind::single, 3, "bytes 2-4/10", std::nullopt},
      {"bytes=-3", 10, Kind::single, 3, "bytes 7-9/10", std::nullopt},
      // The parts of text/plain: two 60-character delimiters with their fields, two bytes and the
      // closing delimiter.
      {"bytes=0-0,5-5", 10, Kind::multipart, 314, "", std::nullopt},
      {"bytes=0-9,0-9", 10, Kind::whole, 10, "", std::nullopt},
      {"bytes=50-", 10, Kind::whole, 0, "", RangeError::no_overlap},
      {"bytes=50-", 0, Kind::whole, 0, "", std::nullopt},
      {"lines=1-2", 0, Kind::whole, 0, "", RangeError::invalid},
      {"bytes=0-9223372036854775805,-1", kMax, Kind::whole, kMax, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto selected = files::select_range_reply(c.value, "text/plain", c.size, zero_fill);
    if (c.error) {
      ASSERT_FALSE(selected) << c.value;
      EXPECT_EQ(selected.error().error, *c.error) << c.value;
      // The refusal carries the file size along with the error.
      EXPECT_EQ(selected.error().size, c.size) << c.value;
      continue;
    }
    ASSERT_TRUE(selected) << c.value;
    EXPECT_EQ(selected->kind, c.kind) << c.value;
    EXPECT_EQ(selected->status, c.kind == Kind::whole ? 200 : 206) << c.value;
    EXPECT_EQ(selected->send_size, c.send_size) << c.value;
    EXPECT_EQ(selected->content_range, c.content_range) << c.value;
    // Only a multipart reply has a boundary; for the other kinds it must stay empty.
    EXPECT_EQ(selected->boundary, c.kind == Kind::multipart ? std::string(60, '0') : "") << c.value;
  }
  EXPECT_EQ(files::unsatisfied_range_text(10), "bytes */10");
}

// A single range succeeds even with a fill that fails, so its result does not depend on the fill.
// For two parts the failure comes out as an exception, not as a RangeError refusal.
TEST(SelectRangeReply, DrawsABoundaryOnlyForAMultipartReply) {
  EXPECT_TRUE(files::select_range_reply("bytes=2-4", "text/plain", 10, failing_fill));
  EXPECT_THROW((void)files::select_range_reply("bytes=0-0,5-5", "text/plain", 10, failing_fill),
               std::runtime_error);
}

}  // namespace
