#include "files/file_service.hpp"

#include "http/error_reply.hpp"

namespace files {

FileService::FileService(std::string document_root, http::LogSink log)
    : document_root_(std::move(document_root)), log_(std::move(log)) {}

asio::awaitable<void> FileService::serve(http::ReplyWriter& reply, http::Request&) {
  co_await http::error_reply(reply, 404, "404 page not found");
}

}  // namespace files
