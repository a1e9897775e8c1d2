#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_service.hpp"
#include "http/router.hpp"
#include "support/in_process_server.hpp"
#include "support/scratch_dir.hpp"

namespace hardening {

// The service as the program wires it: a file service over a document root, registered in a
// router under "/", served in process on an ephemeral loopback port. The document root is a
// directory below a scratch directory, so that tests can put files outside it as well.
class ServedSite {
 public:
  // `root_below` is the document root's path relative to the scratch directory.
  explicit ServedSite(std::string_view root_below = "public", unsigned workers = 2);

  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  [[nodiscard]] const std::filesystem::path& outside() const { return scratch_.path(); }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Writes a file below the document root and returns its full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;

  // Lines the server and the file service wrote that tell of a fault: a handler that threw.
  [[nodiscard]] std::vector<std::string> panic_lines() const;

 private:
  test_support::ScratchDir scratch_;
  std::filesystem::path root_;
  mutable std::mutex service_log_mutex_;
  std::vector<std::string> service_log_;
  http::Router router_;
  std::unique_ptr<test_support::InProcessServer> server_;
};

// Bytes whose value depends on their offset, so that a byte from the wrong place shows.
std::string patterned(std::size_t size, unsigned seed = 0);

// The status code of a reply, or 0 when it does not begin with an HTTP status line.
int status_of(std::string_view reply);

}  // namespace hardening
