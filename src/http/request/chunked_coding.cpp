// The lines of the chunked coding: chunk-size lines read and written, the trailer section's end.

#include "http/request/chunked_coding.hpp"

#include <charconv>
#include <limits>

#include "http/hex_digit.hpp"

namespace http {
namespace {

// Parses and writes the framing lines of a chunked body and keeps no state between calls. The two
// readers consume nothing: they report a length for the caller to drop. While the line or section
// is still unfinished, the caller adds bytes and repeats the call from the same start.
constexpr std::size_t kMaxChunkSizeDigits = 16;

ChunkSizeLine invalid_line() { return {ChunkSizeLine::Outcome::invalid, 0, 0}; }

}  // namespace

ChunkSizeLine parse_chunk_size_line(std::string_view buffered, std::size_t line_limit) {
  const std::size_t line_feed = buffered.substr(0, line_limit).find('\n');
  if (line_feed == std::string_view::npos) {
    return buffered.size() >= line_limit ? invalid_line() : ChunkSizeLine{};
  }
  std::string_view digits = buffered.substr(0, line_feed);
  if (!digits.empty() && digits.back() == '\r') {
    digits.remove_suffix(1);
  }
  digits = digits.substr(0, digits.find(';'));
  // Sixteen hexadecimal digits fill 64 bits exactly, so the loop below cannot overflow. Leading
  // zeros count as digits, and ";x" leaves none.
  if (digits.empty() || digits.size() > kMaxChunkSizeDigits) {
    return invalid_line();
  }
  std::uint64_t size = 0;
  for (char c : digits) {
    const int digit = hex_digit_value(c);
    if (digit < 0) {
      return invalid_line();
    }
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid_line();
  }
  // For "1a;x\r\n" the size is 1 * 16 + 10 = 26 and the length 5 + 1 = 6.
  return {ChunkSizeLine::Outcome::size, size, line_feed + 1};
}

std::string_view format_chunk_size_line(std::uint64_t size,
                                        std::array<char, kChunkSizeLineRoom>& room) {
  char* const line = room.data();
  // The two bytes held back are for CR and LF; the other sixteen fit any 64-bit value, so the
  // conversion cannot run out of room.
  char* const end = std::to_chars(line, line + room.size() - 2, size, 16).ptr;
  end[0] = '\r';
  end[1] = '\n';
  return {line, static_cast<std::size_t>(end + 2 - line)};
}

std::optional<std::size_t> trailer_section_end(std::string_view buffered) {
  std::size_t position = 0;
  while (position < buffered.size()) {
    const std::size_t line_feed = buffered.find('\n', position);
    if (line_feed == std::string_view::npos) {
      return std::nullopt;
    }
    const std::size_t length = line_feed - position;
    const bool empty_line = length == 0 || (length == 1 && buffered[position] == '\r');
    position = line_feed + 1;
    if (empty_line) {
      // "A: b\r\n\r\n" gives 8: the first line ends at 6, and the second holds only a CR.
      return position;
    }
  }
  return std::nullopt;
}

}  // namespace http
