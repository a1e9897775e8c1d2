#pragma once

#include <asio/awaitable.hpp>

#include "files/host_file.hpp"
#include "http/log_sink.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "http/timestamp.hpp"

namespace files {

// Answers a directory without an index page: 304, the listing page, or 500 when the directory
// cannot be read.
asio::awaitable<void> serve_directory_listing(http::ReplyWriter& reply,
                                              const http::Request& request, File& directory,
                                              http::Timestamp modified, const http::LogSink& log);

}  // namespace files
