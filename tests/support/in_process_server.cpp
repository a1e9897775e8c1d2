/*
 * Runs a server inside the test process: the constructor listens first, then gives the serve loop
 * a thread of its own, and the destructor stops that loop before joining the thread.
 */
#include "support/in_process_server.hpp"

#include <gtest/gtest.h>

namespace test_support {

InProcessServer::InProcessServer(http::Handler& handler, unsigned workers, WorkerTables tables)
    : server_(
          handler, [this](std::string_view message) { capture(message); },
          service::ServerSettings{.port = 0,
                                  .workers = workers,
                                  .confined = true,
                                  .own_descriptor_tables = tables == WorkerTables::own}) {
  if (auto failure = server_.listen()) {
    ADD_FAILURE() << "in-process server did not listen: " << *failure;
    return;
  }
  serve_thread_ = std::thread([this] {
    if (auto failure = server_.serve()) {
      ADD_FAILURE() << "serve loop failed: " << *failure;
    }
  });
}

InProcessServer::~InProcessServer() {
  server_.stop();
  // There is no thread to join when listen() failed, because the constructor returned before
  // starting one.
  if (serve_thread_.joinable()) {
    serve_thread_.join();
  }
}

void InProcessServer::capture(std::string_view message) {
  const std::lock_guard lock(log_mutex_);
  log_lines_.emplace_back(message);
}

std::vector<std::string> InProcessServer::log_lines() const {
  // The copy is made under the lock, since capture() may be appending from another thread.
  const std::lock_guard lock(log_mutex_);
  return log_lines_;
}

}  // namespace test_support
