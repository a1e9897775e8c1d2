#pragma once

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

// The trailer section at the start of the buffered bytes after the last chunk: field lines,
// which are skipped, up to an empty line. Its length, the empty line included, once the empty
// line has arrived.
std::optional<std::size_t> trailer_section_end(std::string_view buffered);

}  // namespace http
