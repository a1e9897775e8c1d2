/*
 * Takes a port by binding a TCP socket to the wildcard address and, if asked, listening on it,
 * then keeps the descriptor open until destruction. A failed socket, bind or listen leaves fd_ at
 * -1, which holds() reports and the destructor skips.
 */
#include "support/port_holder.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

PortHolder::PortHolder(const PortHolding& holding)
    : fd_(::socket(holding.family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) {
    return;
  }
  if (holding.reuse_address) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  int bound = -1;
  if (holding.family == AF_INET6) {
    // Turned off before bind, so that this one socket covers IPv4 too, whatever the system default
    // is.
    const int off = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(holding.port);
    bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(holding.port);
    bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || (holding.listening && ::listen(fd_, 8) != 0)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // For port 0 the number exists only after bind, so it is read back from the socket.
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
  port_ = ntohs(holding.family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace test_support
