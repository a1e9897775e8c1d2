// A connection's socket calls on POSIX: receive, send, sendfile, shut down, close, none waiting.

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "http/host/host.hpp"

namespace http::host {
namespace {

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// The size must be at least 1, since recv returns 0 for an empty buffer and that would read as the
// peer's end.
IoResult receive(SocketHandle socket, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(socket, data, size, 0);
    if (got > 0) {
      return {IoStatus::done, static_cast<std::size_t>(got)};
    }
    if (got == 0) {
      return {IoStatus::end};
    }
    if (errno != EINTR) {
      return {would_block(errno) ? IoStatus::would_block : IoStatus::failed};
    }
  }
}

IoResult send(SocketHandle socket, const char* data, std::size_t size, bool more) {
  // A peer that went away must cost the connection, not raise SIGPIPE in the process.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  for (;;) {
    const ssize_t sent = ::send(socket, data, size, flags);
    if (sent >= 0) {
      return {IoStatus::done, static_cast<std::size_t>(sent)};
    }
    if (errno != EINTR) {
      return {would_block(errno) ? IoStatus::would_block : IoStatus::failed};
    }
  }
}

IoResult send_file(SocketHandle socket, BodyFile file, std::int64_t offset, std::size_t count) {
  // sendfile advances this local copy and leaves the descriptor's own file position alone. If 200
  // of 500 bytes go out from offset 1000, the next call needs offset 1200 and count 300.
  off_t position = offset;
  for (;;) {
    const ssize_t sent = ::sendfile(socket, file.handle, &position, count);
    if (sent > 0) {
      return {IoStatus::done, static_cast<std::size_t>(sent)};
    }
    // A count of 0 also lands here, so it reports end even when the file is intact.
    if (sent == 0) {
      return {IoStatus::end};  // the file is shorter than it was said to be
    }
    if (errno == EINTR) {
      continue;
    }
    if (would_block(errno)) {
      return {IoStatus::would_block};
    }
    // Errors not listed here, such as EIO, are put down to the file.
    const bool connection_gone = errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN;
    return {connection_gone ? IoStatus::failed : IoStatus::file_failed};
  }
}

void shutdown_sending(SocketHandle socket) { ::shutdown(socket, SHUT_WR); }

void close_socket(SocketHandle socket) { ::close(socket); }

}  // namespace http::host
