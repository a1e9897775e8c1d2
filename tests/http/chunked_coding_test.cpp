/*
 * Table-driven checks of three functions that need no connection: one reads a chunk's size line,
 * one writes it, and one finds the end of the trailer section. The reader is given bytes and a
 * limit, and its result is compared with an expected outcome, size and line length. The writer's
 * output is fed back to the reader, and the last-chunk constant is passed through both the reader
 * and the trailer search, so the functions are also held to agree with one another.
 */
#include "http/request/chunked_coding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using http::ChunkSizeLine;
using Outcome = ChunkSizeLine::Outcome;

// Counts the whole line, line feed included: "1;" with kLimit - 3 extension bytes and "\n" makes
// exactly 4095 and is accepted, while one more byte is invalid.
constexpr std::size_t kLimit = 4095;

// The length runs through the line feed and leaves out what follows: "1;name=value\r\n," gives 14,
// without the comma.
ChunkSizeLine size_of(std::uint64_t size, std::size_t length) {
  return {Outcome::size, size, length};
}
const ChunkSizeLine kInvalid{Outcome::invalid, 0, 0};
const ChunkSizeLine kIncomplete{Outcome::incomplete, 0, 0};

TEST(ChunkSizeLine, ReadsTheSizeAndItsLineLength) {
  struct Case {
    std::string name;
    std::string buffered;
    std::size_t limit;
    ChunkSizeLine expected;
  };
  // A size is limited in value and in digits: 7fffffffffffffff passes and 8000000000000000 does
  // not, and seventeen digits are refused even when their value is 3.
  const std::vector<Case> cases = {
      {"CR LF", "5\r\nhello", kLimit, size_of(5, 3)},
      {"bare line feed, upper case", "A\nabcdefghij", kLimit, size_of(10, 2)},
      {"mixed case", "fF\r\n", kLimit, size_of(255, 4)},
      {"extension ignored", "1;name=value\r\n,", kLimit, size_of(1, 14)},
      {"empty extension", "1;\r\n", kLimit, size_of(1, 4)},
      {"last chunk", "0\r\n\r\n", kLimit, size_of(0, 3)},
      {"sixteen digits", "0000000000000003\r\n", kLimit, size_of(3, 18)},
      {"largest size", "7fffffffffffffff\r\n", kLimit, size_of(INT64_MAX, 18)},
      {"above the largest size", "8000000000000000\r\n", kLimit, kInvalid},
      {"sixteen f", "ffffffffffffffff\r\n", kLimit, kInvalid},
      {"seventeen digits", "00000000000000003\r\n", kLimit, kInvalid},
      {"empty size", "\r\nabc", kLimit, kInvalid},
      {"extension only", ";x\r\n", kLimit, kInvalid},
      {"space after the size", "3 \r\n", kLimit, kInvalid},
      {"space before the size", " 3\r\n", kLimit, kInvalid},
      {"not hexadecimal", "g\r\n", kLimit, kInvalid},
      {"prefix 0x", "0x5\r\n", kLimit, kInvalid},
      {"CR before the extension", "5\r;x\n", kLimit, kInvalid},
      {"two CRs", "5\r\r\n", kLimit, kInvalid},
      {"nothing yet", "", kLimit, kIncomplete},
      {"digits so far", "5", kLimit, kIncomplete},
      {"CR so far", "5\r", kLimit, kIncomplete},
      // The line feed has to lie within the limit.
      {"line feed at the limit's last byte", "5;a\n", 4, size_of(5, 4)},
      {"short of the limit", "5;a", 4, kIncomplete},
      {"limit reached without a line feed", "5;ab", 4, kInvalid},
      {"line feed just past the limit", "5;ab\n", 4, kInvalid},
      {"a long extension within the buffer", "1;" + std::string(kLimit - 3, 'x') + "\n", kLimit,
       size_of(1, kLimit)},
      {"an extension one byte too long", "1;" + std::string(kLimit - 2, 'x') + "\n", kLimit,
       kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::parse_chunk_size_line(c.buffered, c.limit), c.expected);
  }
}

TEST(ChunkSizeLine, IsWrittenInLowerCaseWithoutLeadingZerosAndReadsBack) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, "1\r\n"},
      {10, "a\r\n"},
      {16, "10\r\n"},
      {2048, "800\r\n"},
      {0xABCDEF, "abcdef\r\n"},
      {INT64_MAX, "7fffffffffffffff\r\n"},
      {UINT64_MAX, "ffffffffffffffff\r\n"},
  };
  // UINT64_MAX fills sixteen digits, which with CR LF makes 18 characters, the longest line a
  // 64-bit size can need.
  for (const auto& [size, expected] : cases) {
    std::array<char, http::kChunkSizeLineRoom> room{};
    const std::string_view line = http::format_chunk_size_line(size, room);
    EXPECT_EQ(line, expected) << size;
    // The writer takes the full unsigned range but the reader refuses sizes above INT64_MAX, so
    // larger ones cannot be read back.
    if (size <= static_cast<std::uint64_t>(INT64_MAX)) {
      EXPECT_EQ(http::parse_chunk_size_line(line, kLimit), size_of(size, line.size())) << size;
    }
  }
  // The size line takes the first three bytes; the two left over are the empty line that ends a
  // trailer section without fields.
  EXPECT_EQ(http::parse_chunk_size_line(http::kLastChunk, kLimit), size_of(0, 3));
  EXPECT_EQ(http::trailer_section_end(http::kLastChunk.substr(3)), 2U);
}

TEST(TrailerSection, EndsAfterTheFirstEmptyLine) {
  // The end is an offset just past the empty line: 10 bytes of field line and 2 of CR LF give 12.
  // A line holding a lone CR is not empty, so "\r\r\n" has no end yet.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"\r\nNEXT", 2},
      {"\nNEXT", 1},
      {"X-Sum: 1\r\n\r\nNEXT", 12},
      {"X-Sum: 1\nX-Other: 2\n\n\r\n", 21},
      {"", std::nullopt},
      {"X-Sum: 1\r\n", std::nullopt},
      {"X-Sum: 1\r\n\r", std::nullopt},
      {"\r\r\n", std::nullopt},
  };
  for (const auto& [buffered, end] : cases) {
    SCOPED_TRACE(buffered);
    EXPECT_EQ(http::trailer_section_end(buffered), end);
  }
}

}  // namespace
