#include "files/host_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace files {

std::string HostFailure::text() const {
  if (operation_.empty()) {
    return subject_;
  }
  std::string text;
  text.reserve(operation_.size() + subject_.size() + 40);
  text.append(operation_);
  text.push_back(' ');
  text.append(subject_);
  text.append(": ");
  text.append(std::strerror(error_));  // NOLINT(concurrency-mt-unsafe): glibc's is thread-safe
  return text;
}

const std::string& HostFailure::path() const {
  static const std::string none;
  return operation_.empty() ? none : subject_;
}

FailureClass classify_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return FailureClass::not_found;
    case EACCES:
    case EPERM: return FailureClass::permission;
    default: return FailureClass::other;
  }
}

namespace {

HostFailure failure(std::string_view operation, std::string path, int error) {
  return HostFailure::of_error(operation, std::move(path), error);
}

// The last element of a slash-separated path, trailing slashes ignored: the name a client
// asked for, whatever the file system stores.
std::string last_element(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) {
    return std::string(path);
  }
  return std::string(path.substr(slash + 1));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

HostResult<File> File::open(std::string path) {
  int fd = -1;
  do {
    // Symbolic links are followed as the host resolves them; directories open like files.
    // O_NONBLOCK keeps a named pipe in the tree from holding the worker thread, and with it
    // every other connection of that thread, until some writer appears; reads of regular
    // files and directories ignore the flag.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return failure("open", std::move(path), error);
  }
  return File(fd, std::move(path));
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

HostResult<FileInfo> File::examine() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    return failure("stat", path_, errno);
  }
  FileInfo info;
  info.is_directory = S_ISDIR(status.st_mode);
  info.size = static_cast<std::int64_t>(status.st_size);
  info.modified = http::Timestamp{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                  static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
  info.name = last_element(path_);
  return info;
}

HostResult<std::size_t> File::read(std::span<char> buffer) {
  ssize_t got = -1;
  do {
    got = ::read(fd_, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return failure("read", path_, errno);
  }
  return static_cast<std::size_t>(got);
}

HostResult<http::Done> File::seek(std::int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return failure("seek", path_, errno);
  }
  return http::Done{};
}

HostResult<std::vector<DirEntry>> File::read_directory() {
  // The directory stream takes a descriptor of its own, so that closing the stream leaves this
  // handle open for its owner.
  const int own = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    return failure("readdir", path_, errno);
  }
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
  if (!dir) {
    const int error = errno;
    ::close(own);
    return failure("readdir", path_, error);
  }
  // The duplicate shares the read position; start from the first entry whatever came before.
  ::rewinddir(dir.get());

  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());  // NOLINT(concurrency-mt-unsafe): own stream
    if (entry == nullptr) {
      if (errno != 0) {
        return failure("readdir", path_, errno);
      }
      break;
    }
    const std::string_view name(static_cast<const char*>(entry->d_name));
    if (name == "." || name == "..") {
      continue;
    }
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out; ask for it without following a symbolic link,
      // since a link is never listed as a directory.
      struct stat status {};
      is_directory =
          ::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(status.st_mode);
    }
    entries.push_back(DirEntry{std::string(name), is_directory});
  }
  return entries;
}

HostResult<PathKind> examine_path(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return failure("stat", path, errno);
  }
  return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::not_directory;
}

}  // namespace files
