// A connection's socket calls on Windows: receive, send, send a file's bytes, shut down, close.

// Winsock's own header comes first: windows.h would otherwise bring in the old one.
#include <winsock2.h>

#include <windows.h>

#include <array>
#include <climits>

#include "http/host/host.hpp"

namespace http::host {
namespace {

// Winsock takes lengths as int; a larger request simply moves less at a time.
int clamp_length(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

IoStatus socket_failure() {
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK ? IoStatus::would_block : IoStatus::failed;
}

// Large bodies go out through this buffer: read at the offset, send what the socket takes.
constexpr std::size_t kFileSendPiece = 64 * 1024;

}  // namespace

IoResult receive(SocketHandle socket, char* data, std::size_t size) {
  const int got = ::recv(socket, data, clamp_length(size), 0);
  if (got > 0) {
    return {IoStatus::done, static_cast<std::size_t>(got)};
  }
  if (got == 0) {
    return {IoStatus::end};
  }
  return {socket_failure()};
}

IoResult send(SocketHandle socket, const char* data, std::size_t size, bool /*more*/) {
  // Winsock has no way to say that more follows; with no-delay on, each send leaves at once.
  const int sent = ::send(socket, data, clamp_length(size), 0);
  if (sent >= 0) {
    return {IoStatus::done, static_cast<std::size_t>(sent)};
  }
  return {socket_failure()};
}

IoResult send_file(SocketHandle socket, BodyFile file, std::int64_t offset, std::size_t count) {
  // TransmitFile would block the worker on this non-blocking socket, so the bytes are read and
  // sent; a piece the socket takes only in part is read again from its new offset next time.
  thread_local std::array<char, kFileSendPiece> piece{};
  const std::size_t got =
      file.read_at(file.handle, piece.data(), std::min(count, piece.size()), offset);
  if (got == 0) {
    // Past the end, or unreadable: either way the reply is cut and the connection still works.
    return {IoStatus::end};
  }
  return send(socket, piece.data(), got, false);
}

void shutdown_sending(SocketHandle socket) { ::shutdown(socket, SD_SEND); }

void close_socket(SocketHandle socket) { ::closesocket(socket); }

}  // namespace http::host
