#pragma once

#include <cstddef>
#include <cstdint>

#include <asio/ip/tcp.hpp>

#include "http/reply_writer.hpp"

// The raw calls by which a connection sends, and the reads of the file a reply sends, for the
// host at hand (host_socket_posix.cpp, host_socket_windows.cpp); requests are read through
// Asio's receive. The socket is non-blocking: a call that cannot move anything now says so, and
// the caller waits for the socket through Asio.
namespace http::host {

// Asio's number for a socket: a descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = asio::detail::socket_type;

enum class IoStatus {
  done,         // `bytes` were moved
  end,          // send_file only: the file ended early
  would_block,  // nothing moved; wait for the socket and call again
  failed,       // the connection is broken
  file_failed,  // send_file only: the file could not be read; the connection still works
};

struct IoResult {
  IoStatus status;
  std::size_t bytes = 0;
};

// `more` tells the host that more bytes follow at once, so a partial segment may wait for them.
IoResult send(SocketHandle socket, const char* data, std::size_t size, bool more);

// Sends up to `count` bytes of the file from `offset`, without a copy where the host can.
IoResult send_file(SocketHandle socket, NativeFileHandle file, std::int64_t offset,
                   std::size_t count);

// Reads up to `size` bytes of the file at `offset` without moving anything else; 0 at the end
// of the file or when it cannot be read.
std::size_t read_file_at(NativeFileHandle file, char* data, std::size_t size, std::int64_t offset);

}  // namespace http::host
