#include "service/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/connection.hpp"
#include "service/accept_backoff.hpp"

namespace service {

namespace {

std::string error_text(int error) { return std::system_category().message(error); }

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

unsigned usable_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

enum class AcceptOutcome { dropped, temporary, permanent };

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

void tune_accepted(int fd) {
  constexpr int keepalive_seconds = 15;
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_seconds);
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_seconds);
}

// An accepted descriptor on its way to a worker; closed should the worker never take it (its
// context stopped first).
class AcceptedSocket {
 public:
  explicit AcceptedSocket(int fd) : fd_(fd) {}
  AcceptedSocket(AcceptedSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AcceptedSocket(const AcceptedSocket&) = delete;
  AcceptedSocket& operator=(const AcceptedSocket&) = delete;
  AcceptedSocket& operator=(AcceptedSocket&&) = delete;
  ~AcceptedSocket() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct Worker {
  Worker() {
    // A context makes its reactor (an epoll and an eventfd descriptor) at its first socket.
    // Making it now means a connection accepted when descriptors are scarce cannot fail there.
    const asio::ip::tcp::socket first_socket(context);
  }

  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::thread thread;
};

}  // namespace

struct Server::State {
  State(http::Handler& handler_in, http::LogSink log_in, ServerSettings settings_in)
      : handler(handler_in), log(std::move(log_in)), settings(settings_in) {}

  http::Handler& handler;
  http::LogSink log;
  ServerSettings settings;

  int listen_fd = -1;
  bool ipv6 = true;
  std::uint16_t bound_port = 0;

  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::condition_variable stop_signal;

  // The listening socket's own address, as the accept failures name it.
  [[nodiscard]] std::string accept_address() const {
    return (ipv6 ? "[::]:" : "0.0.0.0:") + std::to_string(bound_port);
  }

  std::vector<std::unique_ptr<Worker>> workers;

  std::optional<std::string> open_listener();
  std::optional<std::string> open_workers();
  void close_workers();
  std::optional<std::string> accept_loop();
  void hand_over(Worker& worker, int fd) const;
  // Sleeps for `delay` or until stop() is called, whichever comes first.
  void wait(std::chrono::milliseconds delay);
};

std::optional<std::string> Server::State::open_listener() {
  const std::uint16_t port = settings.port;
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
  ipv6 = fd >= 0;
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

  sockaddr_storage local{};
  socklen_t local_size = sizeof local;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
    return fail("getsockname");
  }
  if (local.ss_family == AF_INET6) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    bound_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  } else {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own idiom
    bound_port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  }
  listen_fd = fd;
  return std::nullopt;
}

void Server::State::hand_over(Worker& worker, int fd) const {
  // The serve loop only accepts; options and the registration with the reactor are done on the
  // worker, so that they do not hold up the next accept.
  asio::post(worker.context, [this, &worker, accepted = AcceptedSocket(fd)]() mutable {
    const int own_fd = accepted.release();
    tune_accepted(own_fd);
    asio::ip::tcp::socket socket(worker.context);
    std::error_code error;
    socket.assign(ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), own_fd, error);
    if (error) {
      // The reactor could not take the socket (out of memory): the client sees a closed
      // connection, as with any refusal under pressure.
      ::close(own_fd);
      return;
    }
    asio::co_spawn(worker.context, http::serve_connection(std::move(socket), handler, log),
                   asio::detached);
  });
}

void Server::State::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(stop_mutex);
  stop_signal.wait_for(lock, delay, [this] { return stopping.load(); });
}

std::optional<std::string> Server::State::accept_loop() {
  std::chrono::milliseconds backoff{0};
  std::size_t next_worker = 0;
  while (!stopping.load()) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      backoff = std::chrono::milliseconds::zero();
      hand_over(*workers[next_worker], fd);
      next_worker = (next_worker + 1) % workers.size();
      continue;
    }
    const int error = errno;
    if (stopping.load()) {
      return std::nullopt;
    }
    switch (classify_accept_error(error)) {
      case AcceptOutcome::dropped: continue;
      case AcceptOutcome::temporary:
        backoff = next_backoff(backoff);
        // The failure reads like the permanent one below ("accept tcp [::]:5003: accept: Too
        // many open files"), with the host's own description of the error.
        log("http: Accept error: accept tcp " + accept_address() +
            ": accept: " + error_text(error) + "; retrying in " + format_backoff(backoff));
        wait(backoff);
        continue;
      case AcceptOutcome::permanent: {
        std::string failure = "accept tcp " + accept_address() + ": accept: " + error_text(error);
        const std::lock_guard lock(stop_mutex);
        ::close(listen_fd);
        listen_fd = -1;
        return failure;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Server::State::open_workers() {
  // A peer that goes away while a body is being sent must cost the connection, not the process:
  // sendfile(2) and write(2) would otherwise raise SIGPIPE.
  (void)std::signal(SIGPIPE, SIG_IGN);

  const unsigned count = settings.workers != 0 ? settings.workers : usable_cpus();
  workers.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      auto worker = std::make_unique<Worker>();
      worker->thread = std::thread([context = &worker->context] {
        // A handler that throws out of the context must not take the worker down with it; the
        // connections on this worker go on being served.
        for (;;) {
          try {
            context->run();
            return;
          } catch (...) {
            continue;
          }
        }
      });
      workers.push_back(std::move(worker));
    }
  } catch (const std::system_error& failure) {
    // The reactor of a context or a thread could not be made: descriptors or memory ran out.
    close_workers();
    return "listen tcp :" + std::to_string(settings.port) +
           ": workers: " + error_text(failure.code().value());
  }
  return std::nullopt;
}

void Server::State::close_workers() {
  for (auto& worker : workers) {
    worker->guard.reset();
    worker->context.stop();
  }
  for (auto& worker : workers) {
    if (worker->thread.joinable()) {
      worker->thread.join();
    }
  }
  // Destroying the contexts destroys the connections still open on them, which closes them.
  workers.clear();
}

Server::Server(http::Handler& handler, http::LogSink log, ServerSettings settings)
    : state_(std::make_unique<State>(handler, std::move(log), settings)) {}

Server::~Server() {
  state_->close_workers();
  if (state_->listen_fd >= 0) {
    ::close(state_->listen_fd);
  }
}

std::optional<std::string> Server::listen() {
  if (state_->listen_fd >= 0) {
    return std::nullopt;
  }
  if (auto failure = state_->open_listener()) {
    return failure;
  }
  // The workers are ready before the first connection can arrive, and nothing the serve loop
  // does afterwards needs a descriptor of its own.
  if (auto failure = state_->open_workers()) {
    ::close(state_->listen_fd);
    state_->listen_fd = -1;
    return failure;
  }
  return std::nullopt;
}

std::uint16_t Server::port() const {
  return state_->listen_fd >= 0 ? state_->bound_port : state_->settings.port;
}

std::optional<std::string> Server::serve() {
  State& state = *state_;
  if (state.listen_fd < 0) {
    return "accept tcp " + state.accept_address() + ": accept: " + error_text(EBADF);
  }
  std::optional<std::string> failure = state.accept_loop();
  state.close_workers();
  return failure;
}

void Server::stop() {
  {
    const std::lock_guard lock(state_->stop_mutex);
    state_->stopping.store(true);
  }
  state_->stop_signal.notify_all();

  // Wakes a blocked accept, which then fails with EINVAL and sees the flag. The lock keeps the
  // serve loop from closing the socket (and the number being reused) in between.
  const std::lock_guard lock(state_->stop_mutex);
  if (state_->listen_fd >= 0) {
    ::shutdown(state_->listen_fd, SHUT_RDWR);
  }
}

}  // namespace service
