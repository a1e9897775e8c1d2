#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/handler.hpp"
#include "service/server.hpp"

namespace test_support {

// Where the workers keep their descriptors: in tables of their own, as the program's workers do
// (count them with open_descriptors(), which counts every table), or in the process's table,
// for a test that examines the server's sockets itself.
enum class WorkerTables { own, process };

// The real server, in this process, on an ephemeral loopback port, with its log lines captured.
// Its threads are confined as the program's are, so every test served through it shows that
// serving needs nothing the confinement refuses; the test's own threads stay free.
class InProcessServer {
 public:
  explicit InProcessServer(http::Handler& handler, unsigned workers = 2,
                           WorkerTables tables = WorkerTables::own);
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  ~InProcessServer();

  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

  // Log lines written so far.
  [[nodiscard]] std::vector<std::string> log_lines() const;

 private:
  void capture(std::string_view message);

  mutable std::mutex log_mutex_;
  std::vector<std::string> log_lines_;
  service::Server server_;
  std::thread serve_thread_;
};

}  // namespace test_support
