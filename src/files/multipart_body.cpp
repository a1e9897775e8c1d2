// The multipart/byteranges body: its exact length, and writing it part by part.

#include "files/multipart_body.hpp"

#include <array>
#include <charconv>

namespace files {

std::int64_t FramingLength::decimal_digits(std::int64_t value) {
  // Ranges and sizes are never negative, but a count that ignored the sign would be a trap.
  std::int64_t digits = value < 0 ? 2 : 1;
  while (value >= 10 || value <= -10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void FramingText::number(std::int64_t value) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out_.append(digits.data(), result.ptr);
}

std::int64_t multipart_body_size(std::span<const ByteRange> ranges, std::string_view content_type,
                                 std::int64_t size) {
  static constexpr std::string_view kAnyBoundary =
      "000000000000000000000000000000000000000000000000000000000000";
  static_assert(kAnyBoundary.size() == kBoundaryLength);

  // The framing is a few hundred bytes per part, so only the range bytes can overflow the sum.
  FramingLength length;
  std::int64_t total = 0;
  bool first_part = true;
  for (const ByteRange& range : ranges) {
    put_part_header(length, kAnyBoundary, first_part, range, content_type, size);
    if (__builtin_add_overflow(total, range.length, &total)) {
      return -1;
    }
    first_part = false;
  }
  put_closing_delimiter(length, kAnyBoundary);
  if (__builtin_add_overflow(total, length.bytes(), &total)) {
    return -1;
  }
  return total;
}

asio::awaitable<void> write_multipart_body(http::ReplyWriter& reply, http::BodyFile file,
                                           std::span<const ByteRange> ranges,
                                           std::string_view boundary, std::string_view content_type,
                                           std::int64_t size) {
  // One buffer for every part's framing; only one part is ever held, never the body.
  std::string framing;
  FramingText text(framing);
  bool first_part = true;
  for (const ByteRange& range : ranges) {
    framing.clear();
    put_part_header(text, boundary, first_part, range, content_type, size);
    first_part = false;
    if (co_await reply.write(framing) != http::WriteStatus::ok) {
      co_return;
    }
    if (co_await reply.write_file(file, range.first, range.length) != range.length) {
      co_return;
    }
  }
  framing.clear();
  put_closing_delimiter(text, boundary);
  co_await reply.write(framing);
}

}  // namespace files
