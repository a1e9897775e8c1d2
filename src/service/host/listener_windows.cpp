// The listening socket on Windows: opening it and accepting.

// Winsock's own header comes first: the others build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <array>
#include <string>

#include "service/host/host.hpp"

namespace service::host {

namespace {

// The system's own description of a Winsock or Win32 error code, without its line break. Where
// the host has none (Wine lacks most Winsock texts), "error" and the number, which an operator
// can still look up.
std::string error_text(int error) {
  char* message = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the allocating call's idiom
      reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text = message != nullptr ? std::string(message, length) : std::string();
  ::LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : text;
}

std::string listen_failure(std::uint16_t port, const char* operation, int error) {
  return "listen tcp :" + std::to_string(port) + ": " + operation + ": " + error_text(error);
}

// AcceptEx writes both addresses behind the received bytes, each with 16 bytes to spare.
constexpr DWORD kAddressRoom = sizeof(sockaddr_in6) + 16;

}  // namespace

struct Listener::Host {
  SOCKET socket = INVALID_SOCKET;
  bool ipv6 = true;
  std::uint16_t port = 0;
  // Signalled when an accept completes, and by interrupt(); the latter stays signalled.
  HANDLE accept_done = nullptr;
  HANDLE interrupted = nullptr;
};

Listener::Listener() : host_(std::make_unique<Host>()) {}

Listener::~Listener() { close(); }

bool Listener::is_open() const { return host_->socket != INVALID_SOCKET; }

bool Listener::ipv6() const { return host_->ipv6; }

std::uint16_t Listener::port() const { return host_->port; }

std::optional<std::string> Listener::open(std::uint16_t port) {
  SOCKET listening = ::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (listening != INVALID_SOCKET) {
    // Windows leaves an IPv6 socket IPv6-only unless told otherwise; switched off, IPv4 clients
    // arrive on the same socket as IPv4-mapped peers.
    DWORD off = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    if (::setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                     sizeof off) != 0) {
      ::closesocket(listening);
      listening = INVALID_SOCKET;
    }
  } else if (::WSAGetLastError() != WSAEAFNOSUPPORT) {
    return listen_failure(port, "socket", ::WSAGetLastError());
  }
  const bool ipv6 = listening != INVALID_SOCKET;
  if (!ipv6) {
    listening = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (listening == INVALID_SOCKET) {
      return listen_failure(port, "socket", ::WSAGetLastError());
    }
  }

  auto fail = [&](const char* operation) {
    const int error = ::WSAGetLastError();
    ::closesocket(listening);
    return listen_failure(port, operation, error);
  };

  // No address-reuse option: on Windows it would let another program bind the same port and
  // take connections over, and without it a port in use is refused at bind.
  int bound = 0;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = ::htons(port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    bound = ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_ANY);
    address.sin_port = ::htons(port);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    bound = ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0) {
    return fail("bind");
  }
  // SOMAXCONN asks Winsock for the largest backlog it allows.
  if (::listen(listening, SOMAXCONN) != 0) {
    return fail("listen");
  }

  sockaddr_storage local{};
  int local_size = sizeof local;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
  if (::getsockname(listening, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return fail("getsockname");
  }
  if (local.ss_family == AF_INET6) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    host_->port = ::ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  } else {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    host_->port = ::ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  }

  host_->accept_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  host_->interrupted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (host_->accept_done == nullptr || host_->interrupted == nullptr) {
    const auto error = static_cast<int>(::GetLastError());
    ::closesocket(listening);
    close();
    return listen_failure(port, "listen", error);
  }
  host_->socket = listening;
  host_->ipv6 = ipv6;
  return std::nullopt;
}

AcceptResult Listener::accept() {
  const SOCKET accepted =
      ::WSASocketW(host_->ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (accepted == INVALID_SOCKET) {
    return accept_failure("socket", ::WSAGetLastError());
  }
  auto fail = [&](const char* operation, int error) {
    ::closesocket(accepted);
    return accept_failure(operation, error);
  };

  std::array<char, 2 * kAddressRoom> addresses{};
  OVERLAPPED pending{};
  pending.hEvent = host_->accept_done;
  ::ResetEvent(host_->accept_done);
  DWORD received = 0;
  if (::AcceptEx(host_->socket, accepted, addresses.data(), 0, kAddressRoom, kAddressRoom,
                 &received, &pending) == 0) {
    const int error = ::WSAGetLastError();
    if (error != ERROR_IO_PENDING) {
      return fail("acceptex", error);
    }
    const std::array<HANDLE, 2> events{host_->accept_done, host_->interrupted};
    if (::WaitForMultipleObjects(2, events.data(), FALSE, INFINITE) != WAIT_OBJECT_0) {
      // Interrupted: the accept is called off and its end awaited, since it writes into this
      // frame.
      // NOLINTNEXTLINE(performance-no-int-to-ptr): a socket is a kernel handle
      ::CancelIoEx(reinterpret_cast<HANDLE>(host_->socket), &pending);
    }
    DWORD flags = 0;
    if (::WSAGetOverlappedResult(host_->socket, &pending, &received, TRUE, &flags) == 0) {
      return fail("acceptex", ::WSAGetLastError());
    }
  }
  if (::WaitForSingleObject(host_->interrupted, 0) == WAIT_OBJECT_0) {
    return fail("acceptex", WSA_OPERATION_ABORTED);
  }

  // The accepted socket takes on the listening socket's properties only when told so.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
  if (::setsockopt(accepted, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                   reinterpret_cast<const char*>(&host_->socket), sizeof host_->socket) != 0) {
    return fail("setsockopt", ::WSAGetLastError());
  }
  u_long non_blocking = 1;
  if (::ioctlsocket(accepted, FIONBIO, &non_blocking) != 0) {
    return fail("setsockopt", ::WSAGetLastError());
  }
  return {AcceptOutcome::accepted, accepted, {}, std::nullopt};
}

std::vector<http::host::SocketHandle> Listener::share(std::size_t /*count*/) {
  // A socket belongs to one completion port, so the workers' contexts cannot each wait on it.
  return {};
}

AcceptResult accept_from(http::host::SocketHandle /*shared*/) {
  // share() hands out no handles on this host.
  return accept_failure("acceptex", WSAEOPNOTSUPP);
}

AcceptResult accept_failure(const char* operation, int error) {
  // A pending connection that was reset, or whose network name went away, before the accept
  // completed is simply not there any more. So is one that is no longer connected when the
  // accept takes it: Wine completes the accept of a connection whose client reset it at once
  // with STATUS_INVALID_CONNECTION, which reaches Winsock's callers as WSAENOTCONN. No other
  // accept failure of this host passes with time: each of them ends the service.
  if (error == ERROR_NETNAME_DELETED || error == WSAECONNRESET || error == WSAENOTCONN) {
    return {AcceptOutcome::dropped, INVALID_SOCKET, {}, std::nullopt};
  }
  return {AcceptOutcome::permanent, INVALID_SOCKET,
          std::string(operation) + ": " + error_text(error), std::nullopt};
}

void Listener::interrupt() {
  if (host_->interrupted != nullptr) {
    ::SetEvent(host_->interrupted);
  }
}

void Listener::close() {
  if (host_->socket != INVALID_SOCKET) {
    ::closesocket(host_->socket);
    host_->socket = INVALID_SOCKET;
  }
  for (HANDLE* event : {&host_->accept_done, &host_->interrupted}) {
    if (*event != nullptr) {
      ::CloseHandle(*event);
      *event = nullptr;
    }
  }
}

void tune_accepted(http::host::SocketHandle socket) {
  // An option that does not take leaves a connection that still works, so it is not a reason
  // to refuse or drop it.
  const BOOL on = TRUE;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on);
  (void)::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on),
                     sizeof on);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  constexpr ULONG keepalive_milliseconds = 15'000;
  tcp_keepalive probes{};
  probes.onoff = 1;
  probes.keepalivetime = keepalive_milliseconds;
  probes.keepaliveinterval = keepalive_milliseconds;
  DWORD returned = 0;
  (void)::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &probes, sizeof probes, nullptr, 0, &returned,
                   nullptr, nullptr);
}

}  // namespace service::host
