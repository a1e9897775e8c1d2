// The listening socket on POSIX: opening it, accepting, and sharing it with the workers.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "service/host/host.hpp"

namespace service::host {

namespace {

// The C library's own text, read without a call through an error category: the
// undefined-behaviour sanitizer needs a descriptor for its first check of such a call, and an
// accept failure's text is built exactly when none is left.
std::string error_text(int error) {
  std::array<char, 256> buffer{};
  return ::strerror_r(error, buffer.data(), buffer.size());
}

// The host's own description of the failed call, after the operation that made it.
std::string listen_failure(std::uint16_t port, const char* operation, int error) {
  return "listen tcp :" + std::to_string(port) + ": " + operation + ": " + error_text(error);
}

// Linux caps the backlog at net.core.somaxconn; asking for exactly that documents the intent
// and keeps working where the cap is larger than SOMAXCONN.
int largest_backlog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (file >> value && value > 0) {
    return value;
  }
  return SOMAXCONN;
}

// What an accept failure means for the serve loop. A pending connection that went away before
// it was accepted is none of the server's business: accept(2) reports the pending network errors
// of the new socket and an aborted handshake, and the loop simply takes the next one. Running out
// of descriptors or memory, or an interrupted call, passes with time, so the loop waits and tries
// again. Anything else means the listening socket itself is broken.
AcceptOutcome classify_accept_error(int error) {
  switch (error) {
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return AcceptOutcome::dropped;
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
    case ECONNRESET: return AcceptOutcome::temporary;
    default: return AcceptOutcome::permanent;
  }
}

void set_int_option(int fd, int level, int name, int value) {
  // An option that does not take leaves a connection that still works, so it is not a reason
  // to refuse or drop it.
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

struct Listener::Host {
  int fd = -1;
  bool ipv6 = true;
  std::uint16_t port = 0;
};

Listener::Listener() : host_(std::make_unique<Host>()) {}

Listener::~Listener() { close(); }

bool Listener::is_open() const { return host_->fd >= 0; }

bool Listener::ipv6() const { return host_->ipv6; }

std::uint16_t Listener::port() const { return host_->port; }

std::optional<std::string> Listener::open(std::uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // IPv4 clients arrive on the same socket as IPv4-mapped peers only when this is off; the
    // host default (net.ipv6.bindv6only) must not decide it.
    // A host that cannot switch it off has no IPv4-mapped addresses: it gets the IPv4 socket.
    const int off = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      ::close(fd);
      fd = -1;
    }
  } else if (errno != EAFNOSUPPORT) {
    return listen_failure(port, "socket", errno);
  }
  const bool ipv6 = fd >= 0;
  if (!ipv6) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return listen_failure(port, "socket", errno);
    }
  }

  auto fail = [&](const char* operation) {
    const int error = errno;
    ::close(fd);
    return listen_failure(port, operation, error);
  };

  // On Linux this only lets a restart rebind a port that closed connections still hold in
  // TIME_WAIT; a port held by another bound or listening socket is still refused.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail("setsockopt");
  }

  int bound = 0;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    return fail("bind");
  }
  if (::listen(fd, largest_backlog()) != 0) {
    return fail("listen");
  }
  // Linux hands these options down to every socket accepted from this one, which saves four
  // calls per connection.
  constexpr int keepalive_seconds = 15;
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_seconds);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_seconds);

  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return fail("getsockname");
  }
  if (local.ss_family == AF_INET6) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    host_->port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  } else {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    host_->port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  }
  host_->fd = fd;
  host_->ipv6 = ipv6;
  return std::nullopt;
}

namespace {

// One accept on `listening`; errno tells a failure apart.
std::optional<AcceptResult> accept_one(int listening) {
  // The peer's address comes with the accept, so that the connection need not ask for it.
  asio::ip::tcp::endpoint peer;
  socklen_t peer_size = static_cast<socklen_t>(peer.capacity());
  const int fd = ::accept4(listening, peer.data(), &peer_size, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  AcceptResult result{AcceptOutcome::accepted, fd, {}, std::nullopt};
  if (peer_size <= peer.capacity()) {
    peer.resize(peer_size);
    result.peer = peer;
  }
  return result;
}

void close_all(const std::vector<http::host::SocketHandle>& handles) {
  for (const http::host::SocketHandle handle : handles) {
    ::close(handle);
  }
}

}  // namespace

AcceptResult Listener::accept() {
  if (auto result = accept_one(host_->fd)) {
    return std::move(*result);
  }
  return accept_failure("accept", errno);
}

std::vector<http::host::SocketHandle> Listener::share(std::size_t count) {
  std::vector<http::host::SocketHandle> handles;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = ::fcntl(host_->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      close_all(handles);
      return {};
    }
    handles.push_back(fd);
  }
  // Every worker is woken for a new connection and only one takes it: the others' accepts must
  // come back at once. The flag belongs to the socket, so it holds for every handle.
  const int flags = ::fcntl(host_->fd, F_GETFL);
  if (flags < 0 || ::fcntl(host_->fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    close_all(handles);
    return {};
  }
  return handles;
}

AcceptResult accept_from(http::host::SocketHandle shared) {
  if (auto result = accept_one(shared)) {
    return std::move(*result);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    return {AcceptOutcome::none_pending, -1, {}, std::nullopt};
  }
  return accept_failure("accept", errno);
}

AcceptResult accept_failure(const char* operation, int error) {
  return {classify_accept_error(error), -1, std::string(operation) + ": " + error_text(error),
          std::nullopt};
}

void Listener::interrupt() {
  // A blocked accept then fails with EINVAL, and so does every later one.
  if (host_->fd >= 0) {
    ::shutdown(host_->fd, SHUT_RDWR);
  }
}

void Listener::close() {
  if (host_->fd >= 0) {
    ::close(host_->fd);
    host_->fd = -1;
  }
}

void tune_accepted(http::host::SocketHandle /*socket*/) {
  // Nothing left to do: the socket took the options over from the listening socket.
}

}  // namespace service::host
