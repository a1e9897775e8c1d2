// Host file access on POSIX: open, examine, read and enumerate, error classes and texts.

#include "files/host/host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace files::host {

const char kPathSeparator = '/';

std::string describe_error(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): glibc's is thread-safe
}

FailureClass classify_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return FailureClass::not_found;
    case EACCES:
    case EPERM: return FailureClass::permission;
    default: return FailureClass::other;
  }
}

namespace {

Failure failure(std::string_view operation, std::string path, int error) {
  return Failure::of_error(operation, std::move(path), error);
}

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<File> File::open(std::string path) {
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

void File::close() noexcept { ::close(descriptor(handle_)); }

Result<FileInfo> File::examine() const {
  struct stat status {};
  if (::fstat(descriptor(handle_), &status) != 0) {
    return failure("stat", path_, errno);
  }
  FileInfo info;
  info.is_directory = S_ISDIR(status.st_mode);
  info.size = static_cast<std::int64_t>(status.st_size);
  info.modified = http::Timestamp{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                  static_cast<std::int32_t>(status.st_mtim.tv_nsec)};
  info.name = last_element_of_path(path_);
  return info;
}

Result<std::size_t> File::read(std::span<char> buffer) {
  ssize_t got = -1;
  do {
    got = ::read(descriptor(handle_), buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return failure("read", path_, errno);
  }
  return static_cast<std::size_t>(got);
}

http::Expected<std::size_t, ReadAtFailure> File::read_at(std::span<char> buffer,
                                                         std::int64_t offset) const {
  for (;;) {
    const ssize_t got =
        ::pread(descriptor(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno == ESPIPE) {
      return ReadAtFailure::not_positionable;
    }
    if (errno != EINTR) {
      return ReadAtFailure::other;
    }
  }
}

Result<std::vector<DirEntry>> File::read_directory() {
  // The entries are read straight from this handle, without a directory stream: a stream would
  // need a descriptor of its own (duplicate, examine, flags, close) for every listing.
  const int fd = descriptor(handle_);
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return failure("readdir", path_, errno);
  }
  // Large enough for a directory of several hundred entries in one call.
  alignas(dirent64) std::array<char, 32768> buffer;
  std::vector<DirEntry> entries;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failure("readdir", path_, errno);
    }
    if (got == 0) {
      break;
    }
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got);) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the kernel's record layout
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
      offset += entry->d_reclen;
      const std::string_view name(static_cast<const char*>(entry->d_name));
      if (name == "." || name == "..") {
        continue;
      }
      bool is_directory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        // Some file systems leave the type out; ask for it without following a symbolic link,
        // since a link is never listed as a directory.
        struct stat status {};
        is_directory = ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(status.st_mode);
      }
      entries.push_back(DirEntry{std::string(name), is_directory});
    }
  }
  return entries;
}

Result<PathKind> examine_path(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return failure("stat", path, errno);
  }
  return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::not_directory;
}

std::size_t read_file_at(http::NativeFileHandle file, char* data, std::size_t size,
                         std::int64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(file, data, size, static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return 0;
    }
  }
}

}  // namespace files::host
