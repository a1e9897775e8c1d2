#include "files/byte_ranges.hpp"

namespace files {

http::Expected<std::vector<ByteRange>, RangeError> parse_ranges(std::string_view, std::int64_t) {
  return std::vector<ByteRange>{};
}
std::string content_range_text(ByteRange, std::int64_t) { return {}; }
std::int64_t multipart_size(std::span<const ByteRange>, std::string_view, std::int64_t) {
  return 0;
}
asio::awaitable<std::optional<RangeReply>> select_range_reply(http::ReplyWriter&, std::string_view,
                                                              std::string_view, std::int64_t size,
                                                              File&) {
  RangeReply whole;
  whole.send_size = size;
  co_return whole;
}
asio::awaitable<void> write_range_body(http::ReplyWriter& reply, File& file,
                                       const RangeReply& selection, std::string_view,
                                       std::int64_t) {
  co_await reply.write_file(file.native_handle(), 0, selection.send_size);
}

}  // namespace files
