/*
 * Wraps one blocking TCP connection to a loopback port, with reads bounded by a time limit. The
 * constructor connects, and fd_ stays or becomes -1 when that fails, which connected() reports.
 * The reading methods wait in poll() before they call recv(), so a silent peer cannot hold them
 * beyond the limit.
 */
#include "loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace hardening {

LoopbackSocket::LoopbackSocket(std::uint16_t port, int receive_buffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) {
    return;
  }
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close();
  }
}

LoopbackSocket::~LoopbackSocket() { close(); }

bool LoopbackSocket::send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return bytes.empty();
}

std::string LoopbackSocket::read(std::size_t count, std::chrono::milliseconds limit) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 65536> buffer{};
  while (received.size() < count && fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    // The time left is checked first because poll() takes a negative timeout as no limit. Running
    // out of time returns what has arrived so far and leaves peer_closed_ unset.
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    // Asks for no more than is still wanted, so later bytes stay in the kernel for the next read.
    const ssize_t got =
        ::recv(fd_, buffer.data(), std::min(buffer.size(), count - received.size()), 0);
    if (got <= 0) {
      peer_closed_ = true;
      break;
    }
    received.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return received;
}

std::string LoopbackSocket::read_some(std::chrono::milliseconds limit) {
  std::array<char, 65536> buffer{};
  pollfd waiting{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) {
    return {};
  }
  const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got <= 0) {
    peer_closed_ = true;
    return {};
  }
  return {buffer.data(), static_cast<std::size_t>(got)};
}

void LoopbackSocket::reset() {
  if (fd_ >= 0) {
    // Lingering switched on with a time of zero makes close() drop the connection with a reset.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  close();
}

void LoopbackSocket::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close() harmless, as when the destructor follows reset().
    fd_ = -1;
  }
}

}  // namespace hardening
