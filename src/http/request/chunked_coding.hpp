#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

// The chunk-size line at the start of the buffered bytes of a chunked body: hexadecimal digits,
// an extension after ";" that is ignored, an optional CR, and the line feed.
struct ChunkSizeLine {
  enum class Outcome {
    incomplete,  // no line feed yet, and the line may still end within the limit
    invalid,
    size,  // a whole line, naming `size`
  };
  Outcome outcome = Outcome::incomplete;
  std::uint64_t size = 0;
  std::size_t length = 0;  // the bytes of the line, its line feed included

  bool operator==(const ChunkSizeLine&) const = default;
};

// `line_limit`: the line feed must lie within the first `line_limit` bytes; once that many have
// arrived without one, the line is invalid. At most 16 digits, and a size above the largest
// signed 64-bit value is invalid.
ChunkSizeLine parse_chunk_size_line(std::string_view buffered, std::size_t line_limit);

// Room for the longest chunk-size line written: sixteen hexadecimal digits, CR and LF.
inline constexpr std::size_t kChunkSizeLineRoom = 18;

// The chunk-size line of a chunk of `size` bytes, `size` above 0, written at the start of `room`:
// the size in lower-case hexadecimal digits without leading zeros, then CR and LF. It reads back
// through parse_chunk_size_line.
std::string_view format_chunk_size_line(std::uint64_t size,
                                        std::array<char, kChunkSizeLineRoom>& room);

// The last chunk with an empty trailer section: the end of a chunked body.
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The trailer section at the start of the buffered bytes after the last chunk: field lines,
// which are skipped, up to an empty line. Its length, the empty line included, once the empty
// line has arrived.
std::optional<std::size_t> trailer_section_end(std::string_view buffered);

}  // namespace http
