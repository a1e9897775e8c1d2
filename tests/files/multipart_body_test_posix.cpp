/*
 * Checks the multipart body of a multi-range reply in two ways: as framing text and as a computed
 * length. The same part header and closing delimiter functions are run into a string here, and the
 * size function has to announce exactly what they produce plus the range bytes. The streaming
 * tests then send a real scratch file through a recorder that keeps the body and the file writes.
 */
#include "files/multipart_body.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "files/host/host.hpp"
#include "reply_recorder.hpp"
#include "support/scratch_dir.hpp"

namespace {

using files::ByteRange;

const std::string kBoundary(files::kBoundaryLength, 'b');

// The framing alone, as the body writer lays it out around the range bytes.
std::string framing_text(const std::vector<ByteRange>& ranges, std::string_view content_type,
                         std::int64_t size, std::string_view boundary) {
  std::string text;
  files::FramingText sink(text);
  bool first_part = true;
  // first_part is true for one header only: the line break before a delimiter belongs to the
  // delimiter, and the first one has nothing before it to be separated from.
  for (const ByteRange& range : ranges) {
    files::put_part_header(sink, boundary, first_part, range, content_type, size);
    first_part = false;
  }
  files::put_closing_delimiter(sink, boundary);
  return text;
}

TEST(MultipartFraming, LaysOutDelimitersSortedPartFieldsAndTheClosingDelimiter) {
  std::string text;
  // The sink appends to the string it was given, so clearing the string between calls leaves just
  // the output of the next call.
  files::FramingText sink(text);
  files::put_part_header(sink, "B", true, {0, 5}, "text/plain; charset=utf-8", 100);
  EXPECT_EQ(text,
            "--B\r\nContent-Range: bytes 0-4/100\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n");
  text.clear();
  files::put_part_header(sink, "B", false, {97, 3}, "image/png", 100);
  EXPECT_EQ(text, "\r\n--B\r\nContent-Range: bytes 97-99/100\r\nContent-Type: image/png\r\n\r\n");
  text.clear();
  files::put_closing_delimiter(sink, "B");
  EXPECT_EQ(text, "\r\n--B--\r\n");
}

// The framing is 137 bytes for the first header, 141 for the second with its leading line break
// and longer numbers, and 68 for the closing delimiter, together 346. The ranges add 5 + 3 = 8.
// These sums hold for a boundary of 60 characters.
TEST(MultipartFraming, WorkedExampleHas354Bytes) {
  const std::vector<ByteRange> ranges = {{0, 5}, {97, 3}};
  EXPECT_EQ(files::multipart_body_size(ranges, "text/plain; charset=utf-8", 100), 354);
  EXPECT_EQ(framing_text(ranges, "text/plain; charset=utf-8", 100, kBoundary).size(), 354U - 8U);
}

// The counted length must equal the produced framing for every number width, or the announced
// "Content-Length" would be off by the digits it miscounted.
TEST(MultipartFraming, CountedSizeEqualsProducedFramingPlusRangeBytes) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<ByteRange> ranges;
    std::string content_type;
    std::int64_t size;
  };
  // The ranges sit where a number gains a digit: 9-9 next to 10-99, or 999-999 next to 1000-9999.
  // A range is a start and a length, so {1000, 9000} is printed with the last position 9999. The
  // kMax case reaches the widest positive numbers, with 19 digits.
  const std::vector<Case> cases = {
      {{{0, 1}, {0, 1}}, "text/plain; charset=utf-8", 1},
      {{{0, 5}, {0, 5}}, "", 10},
      {{{4, 2}, {0, 2}}, "application/octet-stream", 10},
      {{{9, 1}, {10, 90}, {99, 1}}, "image/png", 100},
      {{{0, 10}, {999, 1}, {1000, 9000}}, "text/html; charset=utf-8", 10000},
      {{{0, 1}, {kMax - 1, 1}}, "video/mp4", kMax},
      {{{1234567, 8901234}, {0, 9}}, "a/b", 123456789012},
  };
  for (const Case& test : cases) {
    std::int64_t range_bytes = 0;
    for (const ByteRange& range : test.ranges) {
      range_bytes += range.length;
    }
    const std::string framing = framing_text(test.ranges, test.content_type, test.size, kBoundary);
    EXPECT_EQ(files::multipart_body_size(test.ranges, test.content_type, test.size),
              static_cast<std::int64_t>(framing.size()) + range_bytes)
        << framing;
  }
}

// Ranges that together stay within a file close to the largest size can still make a body
// whose framing pushes its length past 64 bits; the length must say so instead of wrapping.
TEST(MultipartFraming, LengthBeyondSixtyFourBitsIsReportedNotWrapped) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The second range ends exactly at the file size: 8 + (kMax - 17) = kMax - 9. The lengths add up
  // to kMax - 15, which still fits, so it is the framing that goes over the limit.
  const std::vector<ByteRange> past_the_limit = {{0, 2}, {8, kMax - 17}};
  EXPECT_EQ(files::multipart_body_size(past_the_limit, "text/plain", kMax - 9), -1);
  // Here the sum of the range lengths overflows before any framing is counted.
  const std::vector<ByteRange> ranges_alone_too_long = {{0, kMax}, {0, kMax}};
  EXPECT_EQ(files::multipart_body_size(ranges_alone_too_long, "text/plain", kMax), -1);
}

// An open descriptor of a scratch file, read as a reply body is, closed at the end of the test.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view content)
      : fd_(::open(scratch_.write_file("data", content).c_str(), O_RDONLY | O_CLOEXEC)) {
    // ASSERT macros return from the function and cannot be used in a constructor, so a failed open
    // is only recorded here, and the destructor checks the descriptor before closing it.
    EXPECT_GE(fd_, 0);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // Hands out the descriptor without giving it up: this object still closes it, so it has to
  // outlive the reply that reads from it.
  [[nodiscard]] http::BodyFile body_file() const { return {fd_, files::host::read_file_at}; }

 private:
  // Must stay declared before fd_. Members are initialised in this order and the file is written
  // through scratch_ before it is opened. The directory is also removed last, after the destructor
  // has closed the descriptor.
  test_support::ScratchDir scratch_;
  int fd_;
};

TEST(MultipartBody, StreamsFramingAndFileBytesPartByPart) {
  const std::string content = "0123456789";
  const ScratchFile file(content);
  // Out of order and repeated on purpose: parts are sent as listed, neither sorted nor merged.
  const std::vector<ByteRange> ranges = {{4, 2}, {0, 2}, {4, 2}};
  file_serving_test::ReplyRecorder reply;
  file_serving_test::run_to_end(
      files::write_multipart_body(reply, file.body_file(), ranges, kBoundary, "text/plain", 10));

  const std::string expected =
      "--" + kBoundary +
      "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain\r\n\r\n45"
      "\r\n--" +
      kBoundary +
      "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain\r\n\r\n01"
      "\r\n--" +
      kBoundary +
      "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain\r\n\r\n45"
      "\r\n--" +
      kBoundary + "--\r\n";
  EXPECT_EQ(reply.recorded().body, expected);
  EXPECT_EQ(static_cast<std::int64_t>(expected.size()),
            files::multipart_body_size(ranges, "text/plain", 10));
  // The range bytes come from the file through the zero-copy path, not through a buffer.
  const std::vector<std::pair<std::int64_t, std::int64_t>> file_writes = {{4, 2}, {0, 2}, {4, 2}};
  EXPECT_EQ(reply.recorded().file_writes, file_writes);
}

TEST(MultipartBody, StopsSilentlyWhenTheFileEndsEarly) {
  // The file shrank after it was examined: 50 bytes where 100 were announced.
  const ScratchFile file(std::string(50, 'x'));
  // Only the middle range lies beyond the 50 bytes that exist. The last one could still be read,
  // which shows that nothing more is sent after the failure.
  const std::vector<ByteRange> ranges = {{0, 2}, {97, 3}, {10, 2}};
  file_serving_test::ReplyRecorder reply;
  file_serving_test::run_to_end(
      files::write_multipart_body(reply, file.body_file(), ranges, kBoundary, "text/plain", 100));

  // The second header is already out when its bytes turn out to be missing. The body then ends
  // without the third part and without the closing delimiter, so it cannot be taken for a complete
  // one.
  const std::string expected =
      "--" + kBoundary +
      "\r\nContent-Range: bytes 0-1/100\r\nContent-Type: text/plain\r\n\r\nxx"
      "\r\n--" +
      kBoundary + "\r\nContent-Range: bytes 97-99/100\r\nContent-Type: text/plain\r\n\r\n";
  EXPECT_EQ(reply.recorded().body, expected);
}

TEST(FramingLength, CountsDecimalDigitsAsFormatted) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // The minus sign counts as a character, so -1 takes 2 and -10 takes 3. kMin has no positive
  // counterpart in 64 bits, so counting must not depend on negating it; it takes 20 characters.
  for (const std::int64_t value :
       {std::int64_t{0}, std::int64_t{9}, std::int64_t{10}, std::int64_t{99}, std::int64_t{100},
        std::int64_t{-1}, std::int64_t{-10}, kMax, kMax - 1, kMin, kMin + 1}) {
    EXPECT_EQ(files::FramingLength::decimal_digits(value),
              static_cast<std::int64_t>(std::to_string(value).size()))
        << value;
  }
}

}  // namespace
