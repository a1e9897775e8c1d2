#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "files/byte_range.hpp"
#include "files/host/host.hpp"
#include "files/random_boundary.hpp"
#include "http/expected.hpp"
#include "http/reply_writer.hpp"

namespace files {

enum class RangeError { invalid, no_overlap };

// The message of the 416 reply: "invalid range" or "invalid range: failed to overlap".
std::string_view describe(RangeError error);

http::Expected<std::vector<ByteRange>, RangeError> parse_ranges(std::string_view value,
                                                                std::int64_t size);

// "bytes 0-4/100"
std::string content_range_text(ByteRange range, std::int64_t size);

// "bytes */100": the Content-Range of a refusal, naming only the size.
std::string unsatisfied_range_text(std::int64_t size);

struct RangeReply {
  enum class Kind { whole, single, multipart };
  Kind kind = Kind::whole;
  int status = 200;
  std::int64_t send_size = 0;
  std::vector<ByteRange> ranges;  // one for single, two or more for multipart
  std::string content_range;      // single only: "bytes 0-4/100"
  std::string boundary;           // multipart only
};

// A range value that no reply can honour: 416.
struct RangeRefusal {
  RangeError error = RangeError::invalid;
  std::int64_t size = 0;  // of the file, which a no-overlap refusal names
};

// Decides the reply shape from the range value; nothing is written and the file is not read.
// Ranges whose multipart body would be too long to announce get the whole file, and so does an
// empty file for any valid value. A multipart reply draws its boundary from `fill` here, so a
// failing source throws before anything is written.
http::Expected<RangeReply, RangeRefusal> select_range_reply(std::string_view range_value,
                                                            std::string_view content_type,
                                                            std::int64_t size,
                                                            RandomFill fill = host::random_fill);

// Writes the body that `selection` announced: the file (whole or one range) or the multipart
// body produced part by part. Stops early, silently, when the file ends or the client goes.
asio::awaitable<void> write_range_body(http::ReplyWriter& reply, http::BodyFile file,
                                       const RangeReply& selection, std::string_view content_type,
                                       std::int64_t size);

}  // namespace files
