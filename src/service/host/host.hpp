#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "http/host/host.hpp"

// Every host call the service makes, for the host at hand (the *_posix.cpp and *_windows.cpp
// beside this header): the listening and accepted sockets (listener_*), standard error and the
// local time for the log (console_*), the process-wide settings (process_*), the workers'
// descriptor tables (descriptor_table_*) and the confinement of the serving threads
// (confinement_*). Everything above this layer is the same on every host: the serve loop, its
// back-off and the texts it writes.
namespace service::host {

enum class AcceptOutcome {
  accepted,      // `socket` is the new connection, already non-blocking
  dropped,       // the pending connection went away before it was accepted: take the next one
  temporary,     // passes with time: wait and try again
  permanent,     // the listening socket itself is broken, or interrupt() was called
  none_pending,  // accept_from only: no connection is waiting now
};

struct AcceptResult {
  AcceptOutcome outcome;
  http::host::SocketHandle socket{};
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
  // `count` more handles of this one listening socket, one for each worker to wait on in its
  // own reactor and accept from (accept_from); accept() is not called once they are made. Empty
  // where the host cannot wait on one socket from several reactors, or a handle could not be
  // made: the serve loop then accepts and hands the connections over.
  std::vector<http::host::SocketHandle> share(std::size_t count);
  // Makes the accept under way, and every later one, fail; safe from any thread while the
  // listener is open.
  void interrupt();
  void close();

 private:
  struct Host;
  std::unique_ptr<Host> host_;
};

// Takes a connection that is waiting on a handle from Listener::share, without waiting.
AcceptResult accept_from(http::host::SocketHandle shared);

// What a failed accept means on this host: `error` is the code the host reported for the failed
// `operation` (errno on POSIX; a Winsock or Win32 code on Windows).
AcceptResult accept_failure(const char* operation, int error);

// The options of every accepted connection: no delay, keep-alive probes after 15 seconds idle.
// A host whose accepted sockets inherit them has set them on the listening socket already.
void tune_accepted(http::host::SocketHandle socket);

// Hands the bytes to standard error in one write, unchanged (no line-end translation); a failed
// write is ignored, since nothing sensible can be done when standard error is gone.
void write_standard_error(std::string_view bytes);

// `when` in the host's local time zone, as its system settings define it.
std::tm local_time(std::time_t when);

// The CPUs this process may run on (its affinity, so that pinning it takes effect), at least 1.
unsigned usable_cpus();

// Whether this build gives its workers descriptor tables of their own at all: the build with
// ThreadSanitizer, which follows descriptors by number across the process, keeps them in the
// process's table (CMakeLists.txt).
inline constexpr bool kOwnDescriptorTablesBuilt = STATIC_SERVER_OWN_DESCRIPTOR_TABLES != 0;

// Gives the calling thread a descriptor table of its own, a copy of the process's, where the
// host has such tables. From then on what the thread opens and closes is its alone, and opening
// or closing takes no lock that other threads contend for; the thread holds what was open at
// that moment until it closes its table. Best effort: a thread the host refuses one goes on
// with the process's table, where everything works as before.
void own_descriptor_table();

// Closes every descriptor of the calling thread's own table (own_descriptor_table), before the
// thread ends: what it held is let go at once, not only once the host has ended the thread. A
// thread without a table of its own closes nothing of the process's. Does nothing where the host
// has no such tables.
void close_own_descriptor_table();

// Every idle keep-alive connection holds a descriptor and none is ever timed out, so the server
// takes all the descriptors the host allows it, where the host has such a limit.
void raise_open_file_limit();

// A peer that goes away while a body is being sent must cost the connection, and a standard
// error whose reader has gone the log line, not the process, where the host would otherwise
// signal it.
void ignore_broken_pipe();

// The stop signals (on POSIX SIGINT and SIGTERM) are blocked in the calling thread, and so in every
// thread it starts from here on, and in theirs. Called first thing, it leaves the stop signals to
// the one thread that takes them (take_stop_signals): none can land on a thread that waits in a
// file system call the signal cannot cut short, where its handler would never run.
void keep_stop_signals_back();

// From here on a stop signal first runs `before_ending` in the calling thread, then ends the
// process by the host's default action, as if nothing had caught it: the same exit status, and no
// clean-up. `before_ending` must be safe in a signal handler. The signals are unblocked in the
// calling thread only, so that it alone takes them. Where the host has no such signals, nothing.
void take_stop_signals(void (*before_ending)());

// Whether this build confines its serving threads at all: the builds whose sanitizer runtime
// needs calls the confinement refuses leave it off (CMakeLists.txt).
inline constexpr bool kConfinementBuilt = STATIC_SERVER_CONFINEMENT != 0;

// Confines the calling thread, and the threads it starts, for the rest of its life to what
// serving needs: reading files, working the sockets it already holds or accepts, writing to
// standard error. It cannot write to the file system, run a program, start a process, open a
// socket of its own or connect, make memory executable, or gain privileges. Other threads of
// the process are left as they are, so that an embedder's (or a test's) own threads stay free.
// Best effort: what the host does not offer is skipped. Does nothing unless kConfinementBuilt.
void confine_this_thread();
// The same as it confines where the kernel could not seal the parameters of the files' open at
// once (tests; the host without that open confines as confine_this_thread does).
void confine_this_thread_without_sealed_open();

// Makes the file system unchangeable (read-only) to the calling thread and the threads it
// starts, where the host offers that; true when it did.
bool restrict_file_system_to_reading();

}  // namespace service::host
