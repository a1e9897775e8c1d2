#include "service/server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/connection.hpp"
#include "service/accept_backoff.hpp"
#include "service/host/host.hpp"

namespace service {

namespace {

// An accepted descriptor on its way to a worker; closed should the worker never take it (its
// context stopped first).
class AcceptedSocket {
 public:
  explicit AcceptedSocket(http::host::SocketHandle socket) : socket_(socket), owned_(true) {}
  AcceptedSocket(AcceptedSocket&& other) noexcept
      : socket_(other.socket_), owned_(std::exchange(other.owned_, false)) {}
  AcceptedSocket(const AcceptedSocket&) = delete;
  AcceptedSocket& operator=(const AcceptedSocket&) = delete;
  AcceptedSocket& operator=(AcceptedSocket&&) = delete;
  ~AcceptedSocket() {
    if (owned_) {
      host::close_socket(socket_);
    }
  }

  http::host::SocketHandle release() {
    owned_ = false;
    return socket_;
  }

 private:
  http::host::SocketHandle socket_;
  bool owned_;
};

struct Worker {
  Worker() {
    // A context makes its reactor (on Linux an epoll and an eventfd descriptor) at its first
    // socket.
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

  host::Listener listener;

  std::atomic<bool> stopping{false};
  std::mutex stop_mutex;
  std::condition_variable stop_signal;

  // The listening socket's own address, as the accept failures name it.
  [[nodiscard]] std::string accept_address() const {
    const std::uint16_t port = listener.is_open() ? listener.port() : settings.port;
    return (listener.ipv6() ? "[::]:" : "0.0.0.0:") + std::to_string(port);
  }

  std::vector<std::unique_ptr<Worker>> workers;

  std::optional<std::string> open_workers();
  void close_workers();
  std::optional<std::string> accept_loop();
  void hand_over(Worker& worker, http::host::SocketHandle accepted_socket,
                 const std::optional<asio::ip::tcp::endpoint>& peer) const;
  // Sleeps for `delay` or until stop() is called, whichever comes first.
  void wait(std::chrono::milliseconds delay);
};

void Server::State::hand_over(Worker& worker, http::host::SocketHandle accepted_socket,
                              const std::optional<asio::ip::tcp::endpoint>& peer) const {
  // The serve loop only accepts; options and the registration with the reactor are done on the
  // worker, so that they do not hold up the next accept.
  const auto protocol = listener.ipv6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  asio::post(worker.context, [this, &worker, protocol, peer,
                              accepted = AcceptedSocket(accepted_socket)]() mutable {
    const http::host::SocketHandle own_socket = accepted.release();
    host::tune_accepted(own_socket);
    asio::ip::tcp::socket socket(worker.context);
    std::error_code error;
    socket.assign(protocol, own_socket, error);
    if (error) {
      // The reactor could not take the socket (out of memory): the client sees a closed
      // connection, as with any refusal under pressure.
      host::close_socket(own_socket);
      return;
    }
    std::string peer_name = http::peer_text(socket, peer);
    asio::co_spawn(worker.context,
                   http::serve_connection(std::move(socket), std::move(peer_name), handler, log),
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
    host::AcceptResult result = listener.accept();
    if (result.outcome == host::AcceptOutcome::accepted) {
      backoff = std::chrono::milliseconds::zero();
      hand_over(*workers[next_worker], result.socket, result.peer);
      next_worker = (next_worker + 1) % workers.size();
      continue;
    }
    if (stopping.load()) {
      return std::nullopt;
    }
    switch (result.outcome) {
      case host::AcceptOutcome::accepted:
      case host::AcceptOutcome::dropped: continue;
      case host::AcceptOutcome::temporary:
        backoff = next_backoff(backoff);
        // The failure reads like the permanent one below ("accept tcp [::]:5003: accept: Too
        // many open files"), with the host's own description of the error.
        log("http: Accept error: accept tcp " + accept_address() + ": " + result.failure +
            "; retrying in " + format_backoff(backoff));
        wait(backoff);
        continue;
      case host::AcceptOutcome::permanent: {
        std::string failure = "accept tcp " + accept_address() + ": " + result.failure;
        const std::lock_guard lock(stop_mutex);
        listener.close();
        return failure;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Server::State::open_workers() {
  host::ignore_broken_pipe();

  const unsigned count = settings.workers != 0 ? settings.workers : host::usable_cpus();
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
           ": workers: " + failure.code().message();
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
  state_->listener.close();
}

std::optional<std::string> Server::listen() {
  if (state_->listener.is_open()) {
    return std::nullopt;
  }
  if (auto failure = state_->listener.open(state_->settings.port)) {
    return failure;
  }
  // The workers are ready before the first connection can arrive, and nothing the serve loop
  // does afterwards needs a descriptor of its own.
  if (auto failure = state_->open_workers()) {
    state_->listener.close();
    return failure;
  }
  return std::nullopt;
}

std::uint16_t Server::port() const {
  // Under the lock that a permanent accept failure closes the listener with.
  const std::lock_guard lock(state_->stop_mutex);
  return state_->listener.is_open() ? state_->listener.port() : state_->settings.port;
}

std::optional<std::string> Server::serve() {
  State& state = *state_;
  if (!state.listener.is_open()) {
    return "accept tcp " + state.accept_address() +
           ": accept: " + std::generic_category().message(EBADF);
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

  // Wakes a blocked accept, which then fails and sees the flag. The lock keeps the serve loop
  // from closing the socket (and the number being reused) in between.
  const std::lock_guard lock(state_->stop_mutex);
  if (state_->listener.is_open()) {
    state_->listener.interrupt();
  }
}

}  // namespace service
