#pragma once

#include <string>

#include "http/handler.hpp"
#include "http/log_sink.hpp"

namespace files {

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
