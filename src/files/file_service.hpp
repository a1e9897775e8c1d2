#pragma once

#include <string>
#include <string_view>

#include "files/host/host.hpp"
#include "http/handler.hpp"
#include "http/log_sink.hpp"

namespace files {

// Opens a cleaned request path below the document root. An invalid name is a failure of class
// other and opens nothing; a failure of class other that turns out to run through (or end at)
// something that is not a directory becomes not found.
host::Result<host::File> open_below_root(std::string_view document_root,
                                         std::string_view cleaned_path);

// The handler that serves every file and directory below the document root.
class FileService : public http::Handler {
 public:
  FileService(std::string document_root, http::LogSink log);

  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override;

 private:
  std::string document_root_;
  http::LogSink log_;
};

}  // namespace files
