#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "files/byte_range.hpp"
#include "files/random_boundary.hpp"
#include "http/reply_writer.hpp"

namespace files {

// The framing of a multipart/byteranges body is laid out once, by the put_* functions below,
// into a sink. One sink formats the text, the other only counts it, so the announced length and
// the bytes sent cannot disagree. A sink takes text pieces and decimal numbers:
//   void text(std::string_view);  void number(std::int64_t);

// Counts the bytes the framing would have, without producing them.
class FramingLength {
 public:
  void text(std::string_view piece) { bytes_ += static_cast<std::int64_t>(piece.size()); }
  void number(std::int64_t value) { bytes_ += decimal_digits(value); }
  [[nodiscard]] std::int64_t bytes() const { return bytes_; }

  static std::int64_t decimal_digits(std::int64_t value);

 private:
  std::int64_t bytes_ = 0;
};

// Appends the framing text to a string.
class FramingText {
 public:
  explicit FramingText(std::string& out) : out_(out) {}
  void text(std::string_view piece) { out_.append(piece); }
  void number(std::int64_t value);

 private:
  std::string& out_;
};

// "bytes 0-4/100"
template <class Sink>
void put_content_range(Sink& sink, ByteRange range, std::int64_t size) {
  sink.text("bytes ");
  sink.number(range.first);
  sink.text("-");
  sink.number(range.first + range.length - 1);
  sink.text("/");
  sink.number(size);
}

// The delimiter, the part's header fields (sorted by name) and the empty line before its bytes.
template <class Sink>
void put_part_header(Sink& sink, std::string_view boundary, bool first_part, ByteRange range,
                     std::string_view content_type, std::int64_t size) {
  sink.text(first_part ? "--" : "\r\n--");
  sink.text(boundary);
  sink.text("\r\nContent-Range: ");
  put_content_range(sink, range, size);
  sink.text("\r\nContent-Type: ");
  sink.text(content_type);
  sink.text("\r\n\r\n");
}

template <class Sink>
void put_closing_delimiter(Sink& sink, std::string_view boundary) {
  sink.text("\r\n--");
  sink.text(boundary);
  sink.text("--\r\n");
}

// The exact length of the body write_multipart_body produces for these ranges with any boundary
// of kBoundaryLength characters: the framing plus the range bytes. -1 when that length does not
// fit in 64 bits, which ranges that together stay within the file can still reach when the file
// is close to the largest size.
std::int64_t multipart_body_size(std::span<const ByteRange> ranges, std::string_view content_type,
                                 std::int64_t size);

// Streams the body part by part: each part's framing in one write, then its bytes straight from
// the file. Stops silently at the first failed write or when the file ends early; the reply is
// then short of its length and the connection is not reused.
asio::awaitable<void> write_multipart_body(http::ReplyWriter& reply, http::BodyFile file,
                                           std::span<const ByteRange> ranges,
                                           std::string_view boundary, std::string_view content_type,
                                           std::int64_t size);

}  // namespace files
