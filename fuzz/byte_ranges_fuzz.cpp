// Range values against a file size: every accepted range lies inside the file, its
// Content-Range text spells it, the announced multipart length is exactly the framing text the
// body writer sends plus the range bytes, and the reply shape selected from the value agrees
// with all of that.
//
// The first input byte picks the file size (small, mid-sized or near the 64-bit limit, where
// arithmetic would overflow first); the rest is the Range value.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "files/byte_ranges.hpp"
#include "files/multipart_body.hpp"
#include "property_check.hpp"

namespace {

std::int64_t file_size(std::uint8_t selector) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  switch (selector % 4) {
    case 0: return selector / 4;
    case 1: return 100;
    case 2: return 1'000'000'007LL * (selector / 4 + 1);
    default: return kMax - selector / 4;
  }
}

bool constant_fill(std::span<std::byte> buffer) {
  std::fill(buffer.begin(), buffer.end(), std::byte{0x5A});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::int64_t file = file_size(data[0]);
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::string_view kContentType = "text/plain; charset=utf-8";
  using Kind = files::RangeReply::Kind;
  const auto parsed = files::parse_ranges(value, file);
  const auto selected = files::select_range_reply(value, kContentType, file, constant_fill);
  if (!parsed) {
    // An empty file has no byte to overlap, so it is sent whole instead.
    const bool sent_whole = parsed.error() == files::RangeError::no_overlap && file == 0;
    require(selected.has_value() == sent_whole, "only a value that parses gets a reply");
    require(!selected || (selected->kind == Kind::whole && selected->send_size == 0),
            "an empty file is sent whole");
    return 0;
  }
  require(selected.has_value(), "a value that parses gets a reply");

  std::int64_t total = 0;
  bool exceeds_file = false;
  for (const files::ByteRange& range : *parsed) {
    require(range.first >= 0, "a range starts at or after byte 0");
    require(range.length >= 1, "a range has at least one byte");
    require(range.first <= file - range.length, "a range ends inside the file");
    const std::string expected = "bytes " + std::to_string(range.first) + "-" +
                                 std::to_string(range.first + range.length - 1) + "/" +
                                 std::to_string(file);
    require(files::content_range_text(range, file) == expected, "Content-Range spells the range");
    exceeds_file = exceeds_file || range.length > file - total;
    if (!exceeds_file) {
      total += range.length;
    }
  }

  // The server sends a multipart body only for ranges that together ask for no more bytes than
  // the file has; other values get the whole file.
  if (parsed->empty() || exceeds_file) {
    require(selected->kind == Kind::whole && selected->send_size == file,
            "no range, or more bytes than the file has, gets the whole file");
    return 0;
  }
  if (parsed->size() == 1) {
    const files::ByteRange range = parsed->front();
    require(selected->kind == Kind::single && selected->send_size == range.length &&
                selected->content_range == files::content_range_text(range, file),
            "one range is sent as it is");
    return 0;
  }
  const std::string boundary(files::kBoundaryLength, 'b');
  std::string framing;
  files::FramingText sink(framing);
  bool first_part = true;
  for (const files::ByteRange& range : *parsed) {
    files::put_part_header(sink, boundary, first_part, range, kContentType, file);
    first_part = false;
  }
  files::put_closing_delimiter(sink, boundary);
  // A body longer than a 64-bit length can say is reported as -1, and only then.
  const std::int64_t counted = files::multipart_body_size(*parsed, kContentType, file);
  std::int64_t produced = 0;
  const bool too_long =
      __builtin_add_overflow(static_cast<std::int64_t>(framing.size()), total, &produced);
  require(counted == (too_long ? -1 : produced),
          "the multipart length is the framing text plus the range bytes");
  require(too_long ? selected->kind == Kind::whole && selected->send_size == file
                   : selected->kind == Kind::multipart && selected->send_size == counted &&
                         selected->boundary.size() == files::kBoundaryLength,
          "ranges are sent as a multipart body whose length can be announced, else whole");
  return 0;
}
