#pragma once

#include <cstddef>
#include <cstdint>

#include <asio/ip/tcp.hpp>

#include "http/reply_writer.hpp"

// Every host call http makes: the raw calls by which a connection sends, for the host at hand
// (socket_posix.cpp, socket_windows.cpp); requests are read through Asio's receive, and a file
// body is read only through the BodyFile the files layer hands over. The socket is non-blocking:
// a call that cannot move anything now says so, and the caller waits for the socket through Asio.
namespace http::host {

// Asio's number for a socket: a descriptor on POSIX, a SOCKET on Windows. (The socket's public
// native_handle_type is this number on POSIX only; on Windows it is a class that also carries
// the peer's address.)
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

// Sends up to `count` bytes of the file from `offset`, without a copy where the host can (its
// handle), else through the file's own positioned read.
IoResult send_file(SocketHandle socket, BodyFile file, std::int64_t offset, std::size_t count);

}  // namespace http::host
