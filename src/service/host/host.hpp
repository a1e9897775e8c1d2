#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

// The listening socket and the accepted sockets, for the host at hand (host_listener_posix.cpp,
// host_listener_windows.cpp). Everything above this layer is the same on every host: the serve
// loop, its back-off and the texts it writes.
namespace service::host {

// Asio's number for a socket: a descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = asio::detail::socket_type;

enum class AcceptOutcome {
  accepted,   // `socket` is the new connection, already non-blocking
  dropped,    // the pending connection went away before it was accepted: take the next one
  temporary,  // passes with time: wait and try again
  permanent,  // the listening socket itself is broken, or interrupt() was called
};

struct AcceptResult {
  AcceptOutcome outcome;
  SocketHandle socket{};
  // For a failure: the failed host operation and the host's description of the error, as in
  // "accept: Too many open files".
  std::string failure;
  // The peer's address, where the host's accept reports it; otherwise the connection asks.
  std::optional<asio::ip::tcp::endpoint> peer;
};

class Listener {
 public:
  Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Opens TCP `port` on every local address: one dual-stack IPv6 socket, or IPv4 alone where
  // the host has no IPv4-mapped addresses. On failure returns its text, for example
  // "listen tcp :5003: bind: Address already in use".
  std::optional<std::string> open(std::uint16_t port);
  [[nodiscard]] bool is_open() const;
  [[nodiscard]] bool ipv6() const;
  // The port actually bound.
  [[nodiscard]] std::uint16_t port() const;

  // Waits for the next connection.
  AcceptResult accept();
  // Makes the accept under way, and every later one, fail; safe from any thread while the
  // listener is open.
  void interrupt();
  void close();

 private:
  struct Host;
  std::unique_ptr<Host> host_;
};

// What a failed accept means on this host: `error` is the code the host reported for the failed
// `operation` (errno on POSIX; a Winsock or Win32 code on Windows).
AcceptResult accept_failure(const char* operation, int error);

// The options of every accepted connection: no delay, keep-alive probes after 15 seconds idle.
// A host whose accepted sockets inherit them has set them on the listening socket already.
void tune_accepted(SocketHandle socket);
void close_socket(SocketHandle socket);

}  // namespace service::host
