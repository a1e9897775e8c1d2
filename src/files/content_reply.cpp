#include "files/content_reply.hpp"

namespace files {

void set_last_modified(http::ReplyWriter&, http::Timestamp) {}
asio::awaitable<void> send_content(http::ReplyWriter& reply, const http::Request&, std::string_view,
                                   http::Timestamp, std::int64_t size, File& file) {
  co_await reply.write_file(file.native_handle(), 0, size);
}

}  // namespace files
