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

// A file a reply's body comes from, as the files layer hands it over, so that http never calls
// the host's file API itself: the handle for the zero-copy path, the read for bytes that go
// through the write buffer.
struct BodyFile {
  NativeFileHandle handle;
  ReadFileAt read_at;
};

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
