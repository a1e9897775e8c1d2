#include "files/directory_listing.hpp"

#include "http/error_reply.hpp"

namespace files {

asio::awaitable<void> serve_directory_listing(http::ReplyWriter& reply, const http::Request&, File&,
                                              http::Timestamp, const http::LogSink&) {
  co_await http::error_reply(reply, 500, "Error reading directory");
}

}  // namespace files
