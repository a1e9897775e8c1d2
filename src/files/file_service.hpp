#pragma once

#include <optional>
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
// The same when it needs no waiting for the file system; nullopt when it would (the name is not
// all in the kernel's cache, or the failure needs the walk along the path), for open_below_root
// where waiting holds up no other connection.
std::optional<host::Result<host::File>> open_below_root_at_once(std::string_view document_root,
                                                                std::string_view cleaned_path);

// The handler that serves every file and directory below the document root.
class FileService : public http::Handler {
 public:
  // Made before the serving threads are confined: it reads the mount table, to find the parts
  // of the tree whose opens wait whatever the kernel has cached. A file system mounted there
  // later is not among them.
  FileService(std::string document_root, http::LogSink log);

  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override;

 private:
  std::string document_root_;
  http::LogSink log_;
  host::WaitingOpens waiting_opens_;
};

}  // namespace files
