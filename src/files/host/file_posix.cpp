// Host file access on POSIX: open, examine, read and enumerate, error classes and texts.

#include "files/host/host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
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

// Calls newer than this C library's headers; their numbers are the same on every architecture.
constexpr long kCachestatCall = 451;
constexpr long kMsealCall = 462;

// cachestat(2)'s records, as the kernel lays them out.
struct CachestatRange {
  std::uint64_t offset;
  std::uint64_t length;
};
struct Cachestat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recently_evicted;
};

// Whether every page of the range is in the page cache now; false when the kernel cannot tell.
// One call, which copies nothing and waits for nothing.
bool in_memory(int fd, std::int64_t offset, std::int64_t length) {
  if (length <= 0 || offset < 0) {
    return length <= 0;
  }
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  CachestatRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
  Cachestat status{};
  if (::syscall(kCachestatCall, fd, &range, &status, 0) != 0) {
    return false;
  }
  const std::uint64_t pages = (range.offset + range.length - 1) / page - range.offset / page + 1;
  return status.cached >= pages;
}

struct AtOnceOpen {
  const open_how* how;
  bool sealed;
};

// The open_how of every open at once, on a page of its own, read-only and sealed.
AtOnceOpen make_at_once_open() {
  // Directories open like files. O_NONBLOCK keeps a named pipe in the tree from holding the
  // thread until some writer appears; reads of regular files and directories ignore the flag.
  constexpr open_how kHow{O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0, RESOLVE_CACHED};
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    static constexpr open_how kUnsealed = kHow;
    return {&kUnsealed, false};
  }
  const open_how* how = new (memory) open_how(kHow);
  const bool sealed =
      ::mprotect(memory, page, PROT_READ) == 0 && ::syscall(kMsealCall, memory, page, 0UL) == 0;
  return {how, sealed};
}

const AtOnceOpen& at_once_open() {
  static const AtOnceOpen open = make_at_once_open();
  return open;
}

// Set once the open at once turns out to be missing: a kernel without openat2 or without
// RESOLVE_CACHED, or a system-call filter that refuses it (the confinement's own where the
// parameters could not be sealed, or a filter around the process that does not know the call).
// Every open then waits where waiting holds up no other connection, as an open that would ask
// the file system does.
std::atomic<bool> no_open_at_once{false};

}  // namespace

AtOnceOpenParameters at_once_open_parameters() {
  const AtOnceOpen& open = at_once_open();
  return {open.how, sizeof(open_how), open.sealed};
}

std::optional<Result<File>> File::open_at_once(std::string& path) {
  if (no_open_at_once.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  const open_how* how = at_once_open().how;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), how, sizeof(open_how));
    if (fd >= 0) {
      return File(static_cast<std::intptr_t>(fd), std::move(path));
    }
    const int error = errno;
    switch (error) {
      case EINTR: continue;
      case EAGAIN: return std::nullopt;  // the kernel would have to ask the file system
      case ENOSYS:
      case EINVAL:
      case EPERM:
        // No such call or flag, or a filter refuses the call (a read-only open that a file's
        // permissions refuse fails with EACCES instead). The ordinary open, on a blocking
        // thread, gives this request its outcome.
        no_open_at_once.store(true, std::memory_order_relaxed);
        return std::nullopt;
      default: return Result<File>(failure("open", std::move(path), error));
    }
  }
}

bool File::left_opens_may_wait() { return !no_open_at_once.load(std::memory_order_relaxed); }

namespace {

// File systems whose open asks a daemon or a server, which may take its time, though every name
// on the way is cached: FUSE (every "fuse.<name>" too), network and cluster file systems, and
// those that pass calls on to a host.
bool open_may_wait_on(std::string_view type) {
  static constexpr std::array<std::string_view, 16> kTypes{
      "nfs", "nfs4", "cifs", "smb3",  "smbfs",     "ceph",   "9p",    "virtiofs",
      "afs", "coda", "gfs2", "ocfs2", "glusterfs", "lustre", "ncpfs", "vboxsf"};
  return type.starts_with("fuse") || std::ranges::find(kTypes, type) != kTypes.end();
}

// A mount point as the table spells it: space, tab, newline and backslash as octal escapes.
std::string unescape_mount_point(std::string_view field) {
  std::string path;
  path.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && field.size() - i > 3 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      path.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0')));
      i += 3;
    } else {
      path.push_back(field[i]);
    }
  }
  return path;
}

}  // namespace

WaitingOpens waiting_opens_in(std::string_view mount_table, std::string_view resolved_root) {
  WaitingOpens found;
  std::size_t containing_depth = 0;  // of the deepest mount at or above the root so far
  bool containing_waits = false;
  while (!mount_table.empty()) {
    const std::size_t line_end = std::min(mount_table.find('\n'), mount_table.size());
    std::string_view line = mount_table.substr(0, line_end);
    mount_table.remove_prefix(std::min(line_end + 1, mount_table.size()));
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const std::size_t end = std::min(line.find(' '), line.size());
      if (end > 0) {
        fields.push_back(line.substr(0, end));
      }
      line.remove_prefix(std::min(end + 1, line.size()));
    }
    const auto separator = std::ranges::find(fields, std::string_view("-"));
    if (fields.size() < 6 || separator == fields.end() || separator + 1 == fields.end() ||
        separator - fields.begin() < 6) {
      continue;
    }
    const std::string mount_point = unescape_mount_point(fields[4]);
    const bool waits = open_may_wait_on(*(separator + 1));
    if (at_or_below(resolved_root, mount_point)) {
      // Of mounts on the same point, the later one is what the root's path reaches.
      if (mount_point.size() >= containing_depth) {
        containing_depth = mount_point.size();
        containing_waits = waits;
      }
    } else if (waits && at_or_below(mount_point, resolved_root)) {
      found.below.push_back(resolved_root == "/" ? mount_point
                                                 : mount_point.substr(resolved_root.size()));
    }
  }
  found.everywhere = containing_waits;
  if (found.everywhere) {
    found.below.clear();
  }
  return found;
}

WaitingOpens find_waiting_opens(const std::string& document_root) {
  std::array<char, PATH_MAX> resolved{};
  if (::realpath(document_root.c_str(), resolved.data()) == nullptr) {
    return {};  // no root to serve from: every open fails anyway
  }
  const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table < 0) {
    return {};
  }
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t got = ::read(table, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(table);
  return waiting_opens_in(text, resolved.data());
}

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
  // Without AT_STATX_DONT_SYNC a FUSE or network file system whose attributes have aged asks
  // its server again, and the thread waits for the answer; with it, every file system answers
  // from what the kernel holds: what a lookup or an open that had to ask the file system has
  // just brought, or else attributes as fresh as the file system lets the kernel keep its names.
  // On a local file system the flag changes nothing.
  struct statx status {};
  if (::statx(descriptor(handle_), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_SIZE | STATX_MTIME, &status) != 0) {
    return failure("stat", path_, errno);
  }
  FileInfo info;
  info.is_directory = S_ISDIR(status.stx_mode);
  info.size = static_cast<std::int64_t>(status.stx_size);
  info.modified = http::Timestamp{static_cast<std::int64_t>(status.stx_mtime.tv_sec),
                                  static_cast<std::int32_t>(status.stx_mtime.tv_nsec)};
  info.name = last_element_of_path(path_);
  examined_size_ = info.size;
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

namespace {

// A positioned read that may wait for the file system, retried when a signal interrupts it.
http::Expected<std::size_t, ReadAtFailure> positioned_read(int fd, std::span<char> buffer,
                                                           std::int64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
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

}  // namespace

http::Expected<std::size_t, ReadAtFailure> File::read_at(std::span<char> buffer,
                                                         std::int64_t offset) const {
  return positioned_read(descriptor(handle_), buffer, offset);
}

namespace {

// A read of bytes in memory already, from `offset` on; `within` of them are the file's as
// examined (the rest lie past its end, where no page is, which is no reason to wait).
http::Expected<std::size_t, ReadAtFailure> read_in_memory(int fd, std::span<char> buffer,
                                                          std::int64_t offset,
                                                          std::int64_t within) {
  iovec piece{buffer.data(), buffer.size()};
  for (;;) {
    const ssize_t got = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    switch (errno) {
      case EINTR: continue;
      case EAGAIN: return ReadAtFailure::would_wait;
      case ESPIPE: return ReadAtFailure::not_positionable;
      case EOPNOTSUPP:
      case ENOSYS:
      case EINVAL:
      case EPERM:
        // A file system that cannot read without waiting on its own (tmpfs, FUSE), or a kernel
        // or a filter without the flag: the read is made here when all of it is in memory.
        if (in_memory(fd, offset, within)) {
          return positioned_read(fd, buffer, offset);
        }
        return ReadAtFailure::would_wait;
      default: return ReadAtFailure::other;
    }
  }
}

}  // namespace

http::Expected<std::size_t, ReadAtFailure> File::read_at_once(std::span<char> buffer,
                                                              std::int64_t offset) const {
  const auto length = static_cast<std::int64_t>(buffer.size());
  const std::int64_t within =
      examined_size_ < 0 ? length
                         : std::min(length, std::max<std::int64_t>(examined_size_ - offset, 0));
  return read_in_memory(descriptor(handle_), buffer, offset, within);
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

std::size_t read_file_at_once(http::NativeFileHandle file, char* data, std::size_t size,
                              std::int64_t offset) {
  // A body is asked for within the size examined, so every byte asked for is the file's.
  const auto got =
      read_in_memory(file, std::span<char>(data, size), offset, static_cast<std::int64_t>(size));
  if (got) {
    return *got;
  }
  return got.error() == ReadAtFailure::would_wait ? http::kReadWouldWait : 0;
}

bool file_in_memory(http::NativeFileHandle file, std::int64_t offset, std::int64_t count) {
  return in_memory(file, offset, count);
}

std::size_t read_file_at(http::NativeFileHandle file, char* data, std::size_t size,
                         std::int64_t offset) {
  const auto got = positioned_read(file, std::span<char>(data, size), offset);
  return got ? *got : 0;
}

}  // namespace files::host
