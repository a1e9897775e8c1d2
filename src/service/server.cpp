// The server: its workers, the listening socket, the serve loop and the accept failures.

#include "service/server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/connection.hpp"
#include "http/thread_cache.hpp"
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
      http::host::close_socket(socket_);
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

// A worker's context. The descriptors of its connections and their files may be in the
// worker's own table, so they are closed on the worker's thread (end_connections); the
// context's own descriptors (its reactor, its readiness set) and the worker's listening handle
// are made in the process's table before the worker starts, and closed with the context.
class WorkerContext : public asio::io_context {
 public:
  WorkerContext() : asio::io_context(1) {}

  // What destroying the context does first, here on the calling thread: its services let go of
  // every handler and operation they hold, which ends the connections waiting on them.
  void end_connections() { shutdown(); }
};

struct Worker {
  Worker() {
    // A context makes its reactor (on Linux an epoll and an eventfd descriptor) at its first
    // socket, and the readiness set (one more) at its first call.
    // Making them now means a connection accepted when descriptors are scarce cannot fail there.
    const asio::ip::tcp::socket first_socket(context);
    readiness = http::host::readiness_set(context);
  }

  WorkerContext context;
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  // Where the host has one, the worker's connections wait through it.
  http::host::ReadinessSet* readiness = nullptr;
  // The worker's own handle of the listening socket, where workers accept for themselves.
  asio::ip::tcp::acceptor listening{context};
  // Whether the worker's accept loop runs; read and written on the worker's thread only.
  bool accepting = false;
  std::thread thread;
};

// Runs the context until it is stopped. A handler that throws out of the context must not take
// the worker down with it; the connections on this worker go on being served.
void run_until_stopped(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      continue;
    }
  }
}

// A worker that takes this many connections in a row lets its other connections run before it
// takes more; the rest are still there after one round through its queue.
constexpr std::size_t kMostAcceptsInARow = 64;

enum class AfterAccepting { wait, stop };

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
  // What ends the service when accepting fails for good ("accept tcp [::]:5003: accept: ...").
  [[nodiscard]] std::string permanent_failure_text(const host::AcceptResult& failure) const {
    return "accept tcp " + accept_address() + ": " + failure.failure;
  }
  // A temporary failure reads like the permanent one, with the wait before the next accept.
  void log_temporary_failure(const host::AcceptResult& failure,
                             std::chrono::milliseconds backoff) const {
    log("http: Accept error: " + permanent_failure_text(failure) + "; retrying in " +
        format_backoff(backoff));
  }

  std::vector<std::unique_ptr<Worker>> workers;
  // Whether each worker accepts for itself from its own handle of the listening socket (see
  // host::Listener::share); otherwise the serve loop accepts and hands the connections over.
  bool workers_accept = false;

  // The first accept failure of a worker since accepting last resumed, for the serve loop to
  // decide on; while it is pending, no worker accepts. Both under stop_mutex.
  std::optional<host::AcceptResult> reported_failure;
  std::atomic<bool> accepting_paused{false};
  // Whether a worker accepted a connection since the last failure: that ends the back-off.
  std::atomic<bool> accepted_since_failure{false};

  std::optional<std::string> open_workers();
  std::optional<std::string> share_listener();
  void stop_workers();
  void close_workers();
  std::optional<std::string> accept_loop();
  std::optional<std::string> serve_accepting_workers();
  void resume_accepting();
  asio::awaitable<void> accept_connections(Worker& worker);
  AfterAccepting accept_pending(Worker& worker);
  void report_failure(host::AcceptResult failure);
  void hand_over(Worker& worker, http::host::SocketHandle accepted_socket,
                 const std::optional<asio::ip::tcp::endpoint>& peer) const;
  void start_connection(Worker& worker, http::host::SocketHandle accepted_socket,
                        const std::optional<asio::ip::tcp::endpoint>& peer) const;
  // Sleeps for `delay` or until stop() is called, whichever comes first.
  void wait(std::chrono::milliseconds delay);
};

void Server::State::hand_over(Worker& worker, http::host::SocketHandle accepted_socket,
                              const std::optional<asio::ip::tcp::endpoint>& peer) const {
  // The serve loop only accepts; options and the registration with the reactor are done on the
  // worker, so that they do not hold up the next accept.
  asio::post(worker.context,
             [this, &worker, peer, accepted = AcceptedSocket(accepted_socket)]() mutable {
               start_connection(worker, accepted.release(), peer);
             });
}

void Server::State::start_connection(Worker& worker, http::host::SocketHandle accepted_socket,
                                     const std::optional<asio::ip::tcp::endpoint>& peer) const {
  host::tune_accepted(accepted_socket);
  if (worker.readiness != nullptr) {
    std::optional<http::ReadinessStream> stream = http::ReadinessStream::open(
        worker.context.get_executor(), *worker.readiness, accepted_socket);
    // A socket the set cannot watch (out of memory) is closed: the client sees a closed
    // connection, as with any refusal under pressure.
    if (stream) {
      asio::co_spawn(
          worker.context,
          http::serve_connection(std::move(*stream), http::peer_text(peer), handler, log),
          asio::detached);
    }
    return;
  }
  const auto protocol = listener.ipv6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  asio::ip::tcp::socket socket(worker.context);
  std::error_code error;
  socket.assign(protocol, accepted_socket, error);
  if (error) {
    // The reactor could not take the socket (out of memory): the client sees a closed
    // connection, as with any refusal under pressure.
    http::host::close_socket(accepted_socket);
    return;
  }
  std::string peer_name = http::peer_text(socket, peer);
  asio::co_spawn(worker.context,
                 http::serve_connection(std::move(socket), std::move(peer_name), handler, log),
                 asio::detached);
}

// Takes the connections waiting on the listening socket, up to kMostAcceptsInARow, and serves
// them on this worker. Stops at the first failure, which only the serve loop decides on, so that
// the whole server has one back-off and one fatal exit.
AfterAccepting Server::State::accept_pending(Worker& worker) {
  for (std::size_t taken = 0; taken < kMostAcceptsInARow;) {
    if (accepting_paused.load()) {
      return AfterAccepting::stop;
    }
    host::AcceptResult result = host::accept_from(worker.listening.native_handle());
    switch (result.outcome) {
      case host::AcceptOutcome::accepted:
        if (!accepted_since_failure.load(std::memory_order_relaxed)) {
          accepted_since_failure.store(true, std::memory_order_relaxed);
        }
        start_connection(worker, result.socket, result.peer);
        ++taken;
        continue;
      case host::AcceptOutcome::dropped: continue;
      case host::AcceptOutcome::none_pending: return AfterAccepting::wait;
      case host::AcceptOutcome::temporary:
      case host::AcceptOutcome::permanent:
        report_failure(std::move(result));
        return AfterAccepting::stop;
    }
  }
  return AfterAccepting::wait;
}

// Each worker waits for connections on the one listening socket and accepts for itself: a new
// connection costs no hand-over between threads and goes to a worker that has time for it.
asio::awaitable<void> Server::State::accept_connections(Worker& worker) {
  worker.accepting = true;
  asio::error_code error;
  while (accept_pending(worker) == AfterAccepting::wait) {
    co_await worker.listening.async_wait(asio::socket_base::wait_read,
                                         asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      break;
    }
  }
  worker.accepting = false;
}

void Server::State::report_failure(host::AcceptResult failure) {
  {
    const std::lock_guard lock(stop_mutex);
    if (accepting_paused.load()) {
      return;  // another worker's failure of the same moment is being dealt with
    }
    accepting_paused.store(true);
    reported_failure = std::move(failure);
  }
  stop_signal.notify_all();
}

void Server::State::resume_accepting() {
  accepting_paused.store(false);
  for (auto& worker : workers) {
    asio::post(worker->context, [this, &worker = *worker] {
      if (!worker.accepting) {
        asio::co_spawn(worker.context, accept_connections(worker), asio::detached);
      }
    });
  }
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
      case host::AcceptOutcome::none_pending:
      case host::AcceptOutcome::dropped: continue;
      case host::AcceptOutcome::temporary:
        backoff = next_backoff(backoff);
        log_temporary_failure(result, backoff);
        wait(backoff);
        continue;
      case host::AcceptOutcome::permanent: {
        std::string failure = permanent_failure_text(result);
        const std::lock_guard lock(stop_mutex);
        listener.close();
        return failure;
      }
    }
  }
  return std::nullopt;
}

// The serve loop of accepting workers: it decides on their accept failures exactly as
// accept_loop does on its own, one failure at a time.
std::optional<std::string> Server::State::serve_accepting_workers() {
  std::chrono::milliseconds backoff{0};
  resume_accepting();
  std::unique_lock lock(stop_mutex);
  for (;;) {
    stop_signal.wait(lock, [this] { return stopping.load() || reported_failure.has_value(); });
    if (stopping.load()) {
      return std::nullopt;
    }
    const host::AcceptResult failure = std::move(*reported_failure);
    reported_failure.reset();
    if (failure.outcome == host::AcceptOutcome::permanent) {
      listener.close();
      return permanent_failure_text(failure);
    }
    if (accepted_since_failure.exchange(false)) {
      backoff = std::chrono::milliseconds::zero();
    }
    backoff = next_backoff(backoff);
    lock.unlock();
    log_temporary_failure(failure, backoff);
    wait(backoff);
    lock.lock();
    if (stopping.load()) {
      return std::nullopt;
    }
    resume_accepting();
  }
}

std::optional<std::string> Server::State::share_listener() {
  std::vector<http::host::SocketHandle> handles = listener.share(workers.size());
  if (handles.empty()) {
    return std::nullopt;
  }
  const auto protocol = listener.ipv6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  for (std::size_t i = 0; i < workers.size(); ++i) {
    std::error_code error;
    workers[i]->listening.assign(protocol, handles[i], error);
    if (error) {
      for (std::size_t unassigned = i; unassigned < handles.size(); ++unassigned) {
        http::host::close_socket(handles[unassigned]);
      }
      return "listen tcp :" + std::to_string(settings.port) + ": workers: " + error.message();
    }
  }
  workers_accept = true;
  return std::nullopt;
}

std::optional<std::string> Server::State::open_workers() {
  host::ignore_broken_pipe();

  const unsigned count = settings.workers != 0 ? settings.workers : host::usable_cpus();
  workers.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers.push_back(std::make_unique<Worker>());
    }
    // Every handle a worker needs is made before the workers start, so that a worker with a
    // table of its own has it.
    if (auto failure = share_listener()) {
      close_workers();
      return failure;
    }
    // A worker's own table is of use only to a worker that accepts: the serve loop hands over
    // descriptors of the process's table.
    const bool own_tables =
        host::kOwnDescriptorTablesBuilt && settings.own_descriptor_tables && workers_accept;
    for (auto& worker : workers) {
      // Each worker is set up before the next starts and listen() returns: from then on every
      // descriptor it opens is in its own table, and every call it makes is confined.
      std::promise<void> set_up;
      std::future<void> worker_set_up = set_up.get_future();
      worker->thread = std::thread([&worker = *worker, confined = settings.confined, own_tables,
                                    set_up = std::move(set_up)]() mutable {
        if (own_tables) {
          host::own_descriptor_table();
        }
        if (confined) {
          host::confine_this_thread();
        }
        set_up.set_value();
        run_until_stopped(worker.context);
        // The guard has done its part once the context is stopped. A context on a completion
        // port (Windows) ends its connections only when no work is left outstanding, and the
        // guard counts as work: held, it would keep the worker, and the serve loop joining it,
        // waiting forever.
        worker.guard.reset();
        worker.context.end_connections();
        // The ended connections gave their blocks and storage back; nothing uses them now.
        http::release_thread_caches();
        if (own_tables) {
          host::close_own_descriptor_table();
        }
      });
      worker_set_up.wait();
    }
  } catch (const std::system_error& failure) {
    // The reactor of a context or a thread could not be made: descriptors or memory ran out.
    close_workers();
    return "listen tcp :" + std::to_string(settings.port) +
           ": workers: " + failure.code().message();
  }
  return std::nullopt;
}

void Server::State::stop_workers() {
  // Only stopped: the context's work guard keeps it running until then, so the worker cannot be
  // ending its connections while the context is still being stopped from here.
  for (auto& worker : workers) {
    worker->context.stop();
  }
}

void Server::State::close_workers() {
  stop_workers();
  for (auto& worker : workers) {
    if (worker->thread.joinable()) {
      worker->thread.join();
    }
  }
  // Each worker has ended the connections still open on it; destroying the contexts closes
  // what they opened themselves.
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
  if (state.settings.confined) {
    host::confine_this_thread();
  }
  std::optional<std::string> failure =
      state.workers_accept ? state.serve_accepting_workers() : state.accept_loop();
  // Stopped, each worker cuts its connections on its own thread. Nothing here waits for that: a
  // worker whose connection has a call under way on a file system that never answers cannot
  // finish, and the program's fatal exit, which comes next, must not wait for it.
  state.stop_workers();
  return failure;
}

void Server::stop() {
  {
    const std::lock_guard lock(state_->stop_mutex);
    state_->stopping.store(true);
  }
  state_->stop_signal.notify_all();

  // Wakes a blocked accept, or the workers waiting for connections, whose accepts then fail and
  // see the flag. The lock keeps the serve loop from closing the socket (and the number being
  // reused) in between.
  const std::lock_guard lock(state_->stop_mutex);
  if (state_->listener.is_open()) {
    state_->listener.interrupt();
  }
}

}  // namespace service
