#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/mime_types.hpp"
#include "http/expected.hpp"
#include "http/local_time_zone.hpp"
#include "http/reply_writer.hpp"
#include "http/timestamp.hpp"

// Every host call the files subsystem makes, for the host at hand (the *_posix.cpp and
// *_windows.cpp beside this header): opening, examining, reading and enumerating files, the
// host's error classes and texts, its path separator and device names, random bytes, the local
// time zone and the host's own content types. Nothing else in files, nor anything in http,
// calls the host's file API: a reply's body reaches the writer as a BodyFile made here.
namespace files::host {

// The only classes of host failure that decide a reply: 404, 403 and 500.
enum class FailureClass { not_found, permission, other };

// The class of a host error code (an errno value on POSIX, a system error code on Windows): the
// file or a directory on the way does not exist, access is denied, or anything else.
FailureClass classify_error(int error);

// The host's own description of an error code, as UTF-8 on one line.
std::string describe_error(int error);

// The separator the host's file API expects between path elements.
extern const char kPathSeparator;

// The text is put together only when someone reads it: most failures (a missing file above all)
// decide a reply and are never logged.
class Failure {
 public:
  // A failure of the system's own, with its text as it stands.
  Failure(FailureClass failure_class, std::string text)
      : kind(failure_class), subject_(std::move(text)) {}
  // "<operation> <path>: <host's description of the error code>".
  static Failure of_error(std::string_view operation, std::string path, int error) {
    Failure failure(classify_error(error), std::move(path));
    failure.operation_ = operation;
    failure.error_ = error;
    return failure;
  }

  FailureClass kind = FailureClass::other;

  // For the log; never shown to a client.
  [[nodiscard]] std::string text() const;
  // The path the failed operation was given; empty for a failure of the system's own.
  [[nodiscard]] const std::string& path() const;

 private:
  std::string_view operation_;  // static text; empty for a failure of the system's own
  int error_ = 0;
  std::string subject_;  // the path, or the whole text for a failure of the system's own
};

template <class T>
using Result = http::Expected<T, Failure>;

struct FileInfo {
  bool is_directory = false;
  std::int64_t size = 0;
  http::Timestamp modified = http::kZeroTime;
  std::string name;  // last element of the path as opened, spelled as requested
};

struct DirEntry {
  std::string name;           // bytes as the file system reports them
  bool is_directory = false;  // false for symbolic links, whatever they point to
};

enum class PathKind { directory, not_directory };

// Why a positioned read got nothing though the file had not ended.
enum class ReadAtFailure {
  not_positionable,  // the file has no positions to read at: a pipe, for one
  would_wait,        // read_at_once only: the bytes are not in memory, and reading them waits
  other,
};

// A file or directory opened read-only for one request; closed when the object is destroyed.
//
// The calls that may wait for the file system (a disk, a network, a FUSE daemon) come in two
// forms: one that waits, for a thread where waiting holds up no other connection, and one that
// does only what needs no waiting ("at once") and says so when it cannot. examine() has only the
// one form: it answers from what the kernel holds about the open file and never waits.
class File {
 public:
  // Opens the file or directory, waiting for the file system as long as it takes.
  static Result<File> open(std::string path);
  // Opens it when that needs nothing the kernel does not hold already: every element of the
  // path in its cache of names. nullopt when opening would have to ask the file system, or when
  // this host has no such open (Windows, a POSIX kernel or filter without one), with `path` left
  // to the caller for open() where waiting holds up no other connection; otherwise the outcome
  // open() would have had, `path` taken.
  static std::optional<Result<File>> open_at_once(std::string& path);
  // Whether a file that open_at_once left to open() may make its later calls wait as well: true
  // where nullopt says the open had to ask the file system, false where it says only that this
  // host has no open at once (Windows, whose reads all wait elsewhere anyway).
  static bool left_opens_may_wait();

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Kind, size and modification time as the kernel holds them for the open file: a file system
  // that keeps attributes elsewhere (FUSE, network file systems) is not asked again, since the
  // open has just brought them.
  [[nodiscard]] Result<FileInfo> examine() const;
  // Up to buffer.size() bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buffer);
  // Up to buffer.size() bytes from `offset` on, whatever the read position; 0 at the end of the
  // file.
  [[nodiscard]] http::Expected<std::size_t, ReadAtFailure> read_at(std::span<char> buffer,
                                                                   std::int64_t offset) const;
  // The same for bytes that are in memory already: would_wait when the first of them are not
  // (or the host cannot tell), fewer bytes when only the first are.
  [[nodiscard]] http::Expected<std::size_t, ReadAtFailure> read_at_once(std::span<char> buffer,
                                                                        std::int64_t offset) const;
  // Every entry but "." and "..", in host order. Reading a directory has no form that cannot
  // wait: it is made where waiting holds up no other connection.
  Result<std::vector<DirEntry>> read_directory();

  // Whether a call on this file had to wait for its file system. Its other calls are then made
  // where waiting harms no one, its close included: such a file system may make that wait too.
  [[nodiscard]] bool waited() const { return waited_; }
  void mark_waited() { waited_ = true; }

  // The handle for the reply's zero-copy path: a POSIX descriptor, or a Windows handle in the
  // 32 bits that carry every kernel handle's value.
  [[nodiscard]] http::NativeFileHandle native_handle() const {
    return static_cast<http::NativeFileHandle>(handle_);
  }
  // The file as a reply's body: its handle, read_file_at, read_file_at_once and file_in_memory.
  [[nodiscard]] http::BodyFile body_file() const;
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  // Wide enough for a descriptor and for a Windows handle alike; -1 is "none" on both hosts.
  static constexpr std::intptr_t kNoHandle = -1;

  File(std::intptr_t handle, std::string path);
  void close() noexcept;

  std::intptr_t handle_ = kNoHandle;
  std::string path_;
  bool waited_ = false;
  // The size examine() found, -1 before: how far read_at_once looks for bytes in memory.
  mutable std::int64_t examined_size_ = -1;
};

// The parameters of the serving threads' open that cannot wait (POSIX openat2 and its
// `struct open_how`), for the confinement's system-call filter. The filter sees only where they
// lie, not what they say, so it lets that call through with this address alone, and only where
// the memory there is sealed against any change: no thread could then make the call write,
// create or truncate. `sealed` is false where the kernel cannot seal memory, or a filter around
// the process refuses it.
struct AtOnceOpenParameters {
  const void* address = nullptr;
  std::size_t size = 0;
  bool sealed = false;
};
AtOnceOpenParameters at_once_open_parameters();

// Where below a document root an open itself may wait, however much of the path the kernel has
// cached: the parts of the tree on a file system whose open asks a daemon or a server (FUSE and
// network file systems). Found once, at start; each request's check is a comparison of prefixes.
struct WaitingOpens {
  bool everywhere = false;         // the document root itself lies on such a file system
  std::vector<std::string> below;  // such mount points below it, as cleaned request paths

  // Whether opening this cleaned request path ("/a/b") may wait in the open itself.
  [[nodiscard]] bool covers(std::string_view cleaned_path) const;
};
// Whether `path` is `ancestor` or lies below it; both absolute, without a trailing slash but "/".
bool at_or_below(std::string_view path, std::string_view ancestor);
// The host's: on Linux from the process's mount table, for the root as the host resolves it
// (nothing where the table or the root cannot be read); nothing on Windows, whose opens all
// wait elsewhere.
WaitingOpens find_waiting_opens(const std::string& document_root);
// The same from a mount table's text (/proc/self/mountinfo's format) and an absolute root
// without symbolic links.
WaitingOpens waiting_opens_in(std::string_view mount_table, std::string_view resolved_root);

// The last element of a host path, trailing separators ignored: the name a client asked for,
// whatever the file system stores.
std::string last_element_of_path(std::string_view host_path);

// Examines a path without opening it (the open-failure walk).
Result<PathKind> examine_path(const std::string& path);

// Reads up to `size` bytes of the file at `offset` without moving its read position; 0 at the
// end of the file or when it cannot be read.
std::size_t read_file_at(http::NativeFileHandle file, char* data, std::size_t size,
                         std::int64_t offset);
// The same for bytes in memory already: http::kReadWouldWait when the first of them are not.
std::size_t read_file_at_once(http::NativeFileHandle file, char* data, std::size_t size,
                              std::int64_t offset);
// Whether every byte of the range is in memory now (the page cache on POSIX); false when the
// host cannot tell (Windows, a kernel without cachestat).
bool file_in_memory(http::NativeFileHandle file, std::int64_t offset, std::int64_t count);

// Fills the buffer from the host's cryptographically secure source (getrandom(2) on POSIX,
// RtlGenRandom on Windows); false when it cannot.
bool random_fill(std::span<std::byte> buffer);

// Whether the host resolves one path element, on its own, to a device: full-path resolution on
// Windows; always false on POSIX.
bool resolves_to_device(std::string_view element);

// Reads the local time zone as the process sees it now (TZ, else the system's setting). Not safe
// to run while another thread changes TZ; the server only ever uses local_time_zone().
http::LocalTimeZone capture_local_time_zone();

// The host's local time zone, which conditional requests read RFC 850 dates in: captured by
// capture_local_time_zone() at first use, then only read, so every thread may call it.
const http::LocalTimeZone& local_time_zone();

// The host's own extension-to-type declarations, in the host's order: on POSIX the system's
// mime.types file (none when it is missing or cannot be read), on Windows the registry's
// classes.
std::vector<HostContentType> read_content_types();

// Reads one file of mime.types lines and hands its text to parse_mime_types; no entries when it
// cannot be read whole.
std::vector<HostContentType> read_mime_types_file(const std::string& path);

}  // namespace files::host
