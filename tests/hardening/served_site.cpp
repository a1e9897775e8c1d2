/*
 * Sets up a document root in a scratch directory, serves it in process and gathers what the
 * service logs. Requests reach the file service through the router, and its messages go into a
 * list guarded by a mutex, while the server keeps its own lines; the search for panics reads both.
 * The free functions make test content and read a status code.
 */
#include "served_site.hpp"

#include <fstream>

namespace hardening {

ServedSite::ServedSite(std::string_view root_below, unsigned workers)
    : root_(scratch_.make_dir(root_below)) {
  router_.handle(
      "/", std::make_shared<files::FileService>(root_.string(), [this](std::string_view message) {
        const std::lock_guard lock(service_log_mutex_);
        service_log_.emplace_back(message);
      }));
  // The route is registered before the server is made. As the last member, the server is also
  // destroyed first, while the router, the log and its mutex still exist.
  server_ = std::make_unique<test_support::InProcessServer>(router_, workers);
}

std::filesystem::path ServedSite::write(std::string_view relative, std::string_view content) const {
  std::filesystem::path path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

std::vector<std::string> ServedSite::panic_lines() const {
  std::vector<std::string> lines;
  for (const std::string& line : server_->log_lines()) {
    if (line.starts_with("http: panic serving")) {
      lines.push_back(line);
    }
  }
  const std::lock_guard lock(service_log_mutex_);
  for (const std::string& line : service_log_) {
    if (line.starts_with("http: panic serving")) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The byte depends on offset plus seed alone: offset 1 with seed 1 equals offset 0 with seed 2.
std::string patterned(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // A strong mix of the offset: a byte from any other offset (a shifted run, a repeated
    // page) differs from the right one with high probability.
    std::uint64_t mixed = static_cast<std::uint64_t>(i) + seed;
    mixed = (mixed ^ (mixed >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27U)) * 0x94D049BB133111EBULL;
    content[i] = static_cast<char>(mixed ^ (mixed >> 31U));
  }
  return content;
}

int status_of(std::string_view reply) {
  // "HTTP/1.1 206" is exactly 12 characters, with the code at offset 9.
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.")) {
    return 0;
  }
  const std::string_view code = reply.substr(9, 3);
  int status = 0;
  for (const char digit : code) {
    if (digit < '0' || digit > '9') {
      return 0;
    }
    status = status * 10 + (digit - '0');
  }
  return status;
}

}  // namespace hardening
