// Host file access on Windows: open, examine, read and enumerate, error classes and texts.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "files/host/file_windows.hpp"
#include "files/host/host.hpp"
#include "files/host/wide_text.hpp"

namespace files::host {

const char kPathSeparator = '\\';

std::string describe_error(int error) {
  wchar_t* message = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || message == nullptr) {
    return "Windows error " + std::to_string(error);
  }
  std::wstring_view text(message, length);
  // The system's messages end in a line break, which would split a log line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string described = utf8_from_wide(text);
  ::LocalFree(message);
  return described;
}

FailureClass classify_error(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH: return FailureClass::not_found;
    case ERROR_ACCESS_DENIED: return FailureClass::permission;
    default: return FailureClass::other;
  }
}

bool lists_as_directory(std::uint32_t attributes, std::uint32_t reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // The tag means something only on a reparse point.
  const bool is_link =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
  return !is_link;
}

http::Timestamp timestamp_of_file_time(std::uint64_t ticks) {
  if (ticks == 0) {
    return http::kZeroTime;
  }
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  return http::Timestamp{
      static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970,
      static_cast<std::int32_t>(ticks % kTicksPerSecond) * 100};
}

namespace {

Failure failure(std::string_view operation, std::string path, DWORD error) {
  return Failure::of_error(operation, std::move(path), static_cast<int>(error));
}

// The handle is kept as an integer so that the shared header needs no Windows types.
HANDLE native(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

std::uint64_t combine(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32U) | low;
}

struct FindCloser {
  void operator()(HANDLE find) const { ::FindClose(find); }
};

}  // namespace

Result<File> File::open(std::string path) {
  const auto wide = wide_from_utf8(path);
  if (!wide) {
    return failure("open", std::move(path), ERROR_NO_UNICODE_TRANSLATION);
  }
  // Backup semantics let a directory open like a file. Sharing every kind of access keeps a
  // file servable while another program writes, renames or deletes it, as on POSIX hosts.
  HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return failure("open", std::move(path), error);
  }
  return File(reinterpret_cast<std::intptr_t>(handle), std::move(path));
}

std::optional<Result<File>> File::open_at_once(std::string& /*path*/) {
  // Windows has no open that is sure not to wait, not even of a name it has just opened: a
  // share, a filter driver or a sleeping disk may hold any open. Every open is made where
  // waiting holds up no other connection.
  return std::nullopt;
}

// Nothing tells an open that waited from one that did not, and every read goes to a blocking
// thread already; the file is closed where it was served, as before its open moved.
bool File::left_opens_may_wait() { return false; }

WaitingOpens find_waiting_opens(const std::string& /*document_root*/) {
  return {};  // every open waits elsewhere already
}

void File::close() noexcept { ::CloseHandle(native(handle_)); }

Result<FileInfo> File::examine() const {
  BY_HANDLE_FILE_INFORMATION data{};
  if (::GetFileInformationByHandle(native(handle_), &data) == 0) {
    return failure("stat", path_, ::GetLastError());
  }
  FileInfo info;
  info.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = static_cast<std::int64_t>(combine(data.nFileSizeHigh, data.nFileSizeLow));
  info.modified = timestamp_of_file_time(
      combine(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
  info.name = last_element_of_path(path_);
  return info;
}

Result<std::size_t> File::read(std::span<char> buffer) {
  // One call reads at most what a DWORD counts; callers loop until the end anyway.
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30U));
  DWORD got = 0;
  if (::ReadFile(native(handle_), buffer.data(), wanted, &got, nullptr) == 0) {
    return failure("read", path_, ::GetLastError());
  }
  return static_cast<std::size_t>(got);
}

http::Expected<std::size_t, ReadAtFailure> File::read_at(std::span<char> buffer,
                                                         std::int64_t offset) const {
  // A pipe or a character device reads on from wherever its data stands, whatever offset it is
  // given, so its handle is no disk file's.
  if (::GetFileType(native(handle_)) != FILE_TYPE_DISK) {
    return ReadAtFailure::not_positionable;
  }
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  // On a handle opened for synchronous access this reads at the offset and returns when done.
  if (::ReadFile(native(handle_), buffer.data(), wanted, &got, &position) == 0) {
    if (::GetLastError() == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return ReadAtFailure::other;
  }
  return static_cast<std::size_t>(got);
}

http::Expected<std::size_t, ReadAtFailure> File::read_at_once(std::span<char> /*buffer*/,
                                                              std::int64_t /*offset*/) const {
  // A read of a handle opened for synchronous access cannot tell in advance whether the bytes
  // are in memory: every read is made where waiting holds up no other connection.
  return ReadAtFailure::would_wait;
}

Result<std::vector<DirEntry>> File::read_directory() {
  // Enumeration goes by name, not by the open handle: the directory's path, a backslash and
  // the pattern that matches every entry.
  auto pattern = wide_from_utf8(path_);
  if (!pattern) {
    return failure("readdir", path_, ERROR_NO_UNICODE_TRANSLATION);
  }
  pattern->append(L"\\*");
  WIN32_FIND_DATAW found{};
  HANDLE first = ::FindFirstFileW(pattern->c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) {
    return failure("readdir", path_, ::GetLastError());
  }
  const std::unique_ptr<void, FindCloser> find(first);

  std::vector<DirEntry> entries;
  for (;;) {
    const std::wstring_view name(static_cast<const wchar_t*>(found.cFileName));
    if (name != L"." && name != L"..") {
      entries.push_back(DirEntry{utf8_from_wide(name),
                                 lists_as_directory(found.dwFileAttributes, found.dwReserved0)});
    }
    if (::FindNextFileW(find.get(), &found) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES) {
        return entries;
      }
      return failure("FindNextFile", path_, error);
    }
  }
}

Result<PathKind> examine_path(const std::string& path) {
  const auto wide = wide_from_utf8(path);
  if (!wide) {
    return failure("stat", path, ERROR_NO_UNICODE_TRANSLATION);
  }
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return failure("stat", path, ::GetLastError());
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory
                                                      : PathKind::not_directory;
}

std::size_t read_file_at_once(http::NativeFileHandle /*file*/, char* /*data*/, std::size_t /*size*/,
                              std::int64_t /*offset*/) {
  return http::kReadWouldWait;  // as File::read_at_once: every read waits on a blocking thread
}

bool file_in_memory(http::NativeFileHandle /*file*/, std::int64_t /*offset*/,
                    std::int64_t /*count*/) {
  // Windows cannot tell without reading, and its sockets take no file straight from the cache
  // here (send_file reads and sends), so every body's bytes are read on a blocking thread.
  return false;
}

std::size_t read_file_at(http::NativeFileHandle file, char* data, std::size_t size,
                         std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  // On a handle opened for synchronous access this reads at the offset and returns when done.
  if (::ReadFile(native(file), data, wanted, &got, &position) == 0) {
    return 0;  // ERROR_HANDLE_EOF past the end, or a failure
  }
  return got;
}

}  // namespace files::host
