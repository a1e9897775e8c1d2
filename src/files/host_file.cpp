#include "files/host_file.hpp"

#include <unistd.h>

#include <utility>

namespace files {

HostResult<File> File::open(std::string path) {
  return HostFailure{FailureClass::not_found, "open " + path};
}
File::File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
File& File::operator=(File&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}
File::~File() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}
HostResult<FileInfo> File::examine() const { return HostFailure{}; }
HostResult<std::size_t> File::read(std::span<char>) { return HostFailure{}; }
HostResult<http::Done> File::seek(std::int64_t) { return HostFailure{}; }
HostResult<std::vector<DirEntry>> File::read_directory() { return HostFailure{}; }
HostResult<PathKind> examine_path(const std::string&) { return HostFailure{}; }

}  // namespace files
