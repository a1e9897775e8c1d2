#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/header_map.hpp"

namespace http {

enum class WriteStatus {
  ok,
  body_not_allowed,         // HEAD-less status that allows no body (1xx, 204, 304)
  exceeds_declared_length,  // beyond a "Content-Length" the handler set
  connection_failed,        // the client went away; nothing more goes out for this reply
};

// "http: request method or response status code does not allow body", ...
std::string_view describe(WriteStatus status);

// How many body bytes a reply holds back before its head goes out, so that a short body gets a
// length; beyond it, the body goes out whenever this many are held, as a chunk where the reply is
// chunked. A handler that writes in pieces of at most this size leaves the wire exactly as if it
// had written smaller ones.
inline constexpr std::size_t kBodyBufferSize = 2048;

// A file open for reading, as the host layer hands it out: a descriptor on POSIX, the handle's
// value on Windows (whose kernel handles have 32 significant bits).
using NativeFileHandle = int;

// Reads up to `size` bytes of the file at `offset` without moving anything else; 0 at the end
// of the file or when it cannot be read.
using ReadFileAt = std::size_t (*)(NativeFileHandle file, char* data, std::size_t size,
                                   std::int64_t offset);

// Reads as ReadFileAt does, but only bytes in memory already: kReadWouldWait when the first of
// them are not, or the host cannot tell without reading them.
using ReadFileAtOnce = std::size_t (*)(NativeFileHandle file, char* data, std::size_t size,
                                       std::int64_t offset);
inline constexpr std::size_t kReadWouldWait = static_cast<std::size_t>(-1);

// Whether all `count` bytes of the file from `offset` on are in memory, so that sending them
// straight from the page cache waits for nothing; false when the host cannot tell.
using FileInMemory = bool (*)(NativeFileHandle file, std::int64_t offset, std::int64_t count);

// A file a reply's body comes from, as the files layer hands it over, so that http never calls
// the host's file API itself: the handle for the zero-copy path, the read for bytes that go
// through the write buffer. Bytes that are not in memory are read on one of the worker's
// blocking threads (blocking_calls.hpp) while only this connection waits; a file without the two
// checks (a test's) is read and sent in place.
struct BodyFile {
  NativeFileHandle handle;
  ReadFileAt read_at;
  ReadFileAtOnce read_at_once = nullptr;
  FileInMemory in_memory = nullptr;
  // A call on the file had to wait already: its bytes are read on a blocking thread, unasked.
  bool waited = false;
};

// The file's bytes when they can be read without waiting; kReadWouldWait otherwise.
inline std::size_t read_file_at_once(const BodyFile& file, char* data, std::size_t size,
                                     std::int64_t offset) {
  if (file.read_at_once == nullptr) {
    return file.read_at(file.handle, data, size, offset);
  }
  return file.waited ? kReadWouldWait : file.read_at_once(file.handle, data, size, offset);
}

// Whether the range can be sent straight from the page cache without waiting.
inline bool file_sendable_at_once(const BodyFile& file, std::int64_t offset, std::int64_t count) {
  if (file.in_memory == nullptr) {
    return true;
  }
  return !file.waited && file.in_memory(file.handle, offset, count);
}

// The per-request object through which a handler answers. Handlers never touch the connection:
// they set the status, the headers and the body here, and the reply framing does the rest.
class ReplyWriter {
 public:
  ReplyWriter() = default;
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;
  virtual ~ReplyWriter() = default;

  // The handler's header map. It is copied when the status is set; later changes have no effect.
  virtual HeaderMap& header() = 0;

  // Sets the status once; later calls are ignored (and logged). A handler that returns without
  // setting one has answered 200.
  virtual void set_status(int code) = 0;

  // Appends body bytes. The first write sets status 200 if none was set.
  virtual asio::awaitable<WriteStatus> write(std::string_view bytes) = 0;

  // Appends `count` bytes of `file` starting at `offset` to the body, with zero-copy
  // transmission where the framing allows it. Returns the number of bytes taken: fewer than
  // `count` when the file ended early or the connection failed.
  virtual asio::awaitable<std::int64_t> write_file(BodyFile file, std::int64_t offset,
                                                   std::int64_t count) = 0;

  // The request body went beyond an allowance: the reply carries "Connection: close" and the
  // connection is closed with the half-close and the lingering wait after it.
  virtual void mark_body_limit_hit() = 0;
};

}  // namespace http
