// The chunk-size line and the trailer section of a chunked request body, read from buffered
// bytes as the body reader does, without a socket. Beyond "does not crash":
//   - a size line never reaches past its limit, and ends at its first line feed;
//   - "incomplete" only while no line feed lies within the limit and the limit is not reached;
//   - the size read is the one its digits spell, and a formatted size reads back, as does the
//     size line the server writes, in lower case without leading zeros;
//   - bytes that arrive later never change an outcome already decided, so the reader may look
//     again after each fill;
//   - a trailer section ends at its first empty line and nowhere else.
//
// The first input byte picks the line limit (the read buffer's, or a small one so that the
// limit is reached often) and the shape of the formatted size; the rest is the buffered bytes.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "http/request/chunked_coding.hpp"
#include "http/stream/connection_stream.hpp"
#include "property_check.hpp"

namespace {

using http::ChunkSizeLine;
using Outcome = ChunkSizeLine::Outcome;

constexpr std::size_t kBodyLineLimit = http::kReadBufferSize - 1;

void check_size_line(std::string_view buffered, std::size_t limit) {
  const ChunkSizeLine line = http::parse_chunk_size_line(buffered, limit);
  const std::size_t first_line_feed = buffered.find('\n');
  const bool line_feed_within_limit = first_line_feed < limit;
  if (line.outcome == Outcome::incomplete) {
    require(!line_feed_within_limit && buffered.size() < limit,
            "incomplete only while the line may still end within the limit");
  }
  if (!line_feed_within_limit && buffered.size() < limit) {
    require(line.outcome == Outcome::incomplete, "a line that may still end is incomplete");
  }
  if (line.outcome == Outcome::size) {
    require(line.length <= limit && line.length == first_line_feed + 1,
            "a size line ends at its first line feed, within the limit");
    std::string_view digits = buffered.substr(0, first_line_feed);
    if (!digits.empty() && digits.back() == '\r') {
      digits.remove_suffix(1);
    }
    digits = digits.substr(0, digits.find(';'));
    std::uint64_t spelled = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), spelled, 16);
    require(error == std::errc{} && end == digits.data() + digits.size() && spelled == line.size,
            "the size is the one its digits spell");
    require(line.size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
            "a size fits a signed 64-bit value");
  } else {
    require(line.size == 0 && line.length == 0, "only a size line has a size and a length");
  }
  // What the reader saw before the last bytes arrived.
  const std::size_t step = buffered.size() / 16 + 1;
  for (std::size_t cut = 0; cut < buffered.size(); cut += step) {
    const ChunkSizeLine earlier = http::parse_chunk_size_line(buffered.substr(0, cut), limit);
    require(earlier.outcome == Outcome::incomplete || earlier == line,
            "later bytes never change a decided size line");
  }
}

// A size line as a client writes it: the digits of `size` in either case, with leading zeros up
// to sixteen digits, maybe an extension, maybe a CR.
void check_formatted_size(std::uint8_t shape, std::string_view rest) {
  std::uint64_t size = 0;
  std::memcpy(&size, rest.data(), std::min(rest.size(), sizeof size));
  size &= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  size >>= shape % 64;
  char digits[16];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, size, 16);
  std::string text(digits, end);
  if ((shape & 0x40) != 0) {
    for (char& c : text) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  text.insert(0, std::string(16 - text.size(), '0').substr(0, shape % 4));
  if ((shape & 0x10) != 0) {
    text += ";name=value";
  }
  text += (shape & 0x20) != 0 ? "\r\n" : "\n";
  const ChunkSizeLine line = http::parse_chunk_size_line(text + "0\r\n", kBodyLineLimit);
  require(line == ChunkSizeLine{Outcome::size, size, text.size()}, "a formatted size reads back");
  if (size > 0) {
    std::array<char, http::kChunkSizeLineRoom> room{};
    const std::string_view written = http::format_chunk_size_line(size, room);
    require(written == std::string(digits, end) + "\r\n",
            "the server writes a size in lower case without leading zeros");
    require(http::parse_chunk_size_line(written, kBodyLineLimit) ==
                ChunkSizeLine{Outcome::size, size, written.size()},
            "a size line the server writes reads back");
  }
}

void check_trailer(std::string_view buffered) {
  const std::optional<std::size_t> end = http::trailer_section_end(buffered);
  // Where the first empty line ends, found line by line.
  std::optional<std::size_t> expected;
  for (std::size_t start = 0; start < buffered.size();) {
    const std::size_t line_feed = buffered.find('\n', start);
    if (line_feed == std::string_view::npos) {
      break;
    }
    const std::string_view line = buffered.substr(start, line_feed - start);
    start = line_feed + 1;
    if (line.empty() || line == "\r") {
      expected = start;
      break;
    }
  }
  require(end == expected, "a trailer section ends after its first empty line");
  const std::size_t step = buffered.size() / 16 + 1;
  for (std::size_t cut = 0; cut < buffered.size(); cut += step) {
    const std::optional<std::size_t> earlier = http::trailer_section_end(buffered.substr(0, cut));
    require(!earlier || earlier == end, "later bytes never change a trailer's end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t selector = data[0];
  const std::string_view buffered(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t limit = (selector & 0x80) != 0 ? kBodyLineLimit : selector;
  check_size_line(buffered, limit);
  check_formatted_size(selector, buffered);
  check_trailer(buffered);
  return 0;
}
