#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "http/reply_writer.hpp"

// Every host call http makes: the raw calls by which a connection reads and sends, for the host
// at hand (socket_posix.cpp, socket_windows.cpp), and the worker's readiness set
// (readiness_set_posix.cpp, readiness_set_windows.cpp), and how a blocking call's thread is
// scheduled (blocking_thread_posix.cpp, blocking_thread_windows.cpp); a file body is read only
// through the BodyFile the files layer hands over. The socket is non-blocking: a call that cannot
// move anything now says so, and the caller waits for the socket through the readiness set or Asio.
namespace http::host {

// Asio's number for a socket: a descriptor on POSIX, a SOCKET on Windows. (The socket's public
// native_handle_type is this number on POSIX only; on Windows it is a class that also carries
// the peer's address.)
using SocketHandle = asio::detail::socket_type;

enum class IoStatus {
  done,         // `bytes` were moved
  end,          // receive: the peer ended the stream; send_file: the file ended early
  would_block,  // nothing moved; wait for the socket and call again
  failed,       // the connection is broken
  file_failed,  // send_file only: the file could not be read; the connection still works
};

struct IoResult {
  IoStatus status;
  std::size_t bytes = 0;
};

// Reads what has arrived, up to `size` bytes: done with at least one byte, end, would_block or
// failed.
IoResult receive(SocketHandle socket, char* data, std::size_t size);

// `more` tells the host that more bytes follow at once, so a partial segment may wait for them.
IoResult send(SocketHandle socket, const char* data, std::size_t size, bool more);

// Sends up to `count` bytes of the file from `offset`, without a copy where the host can (its
// handle), else through the file's own positioned read.
IoResult send_file(SocketHandle socket, BodyFile file, std::int64_t offset, std::size_t count);

// Ends the sending side: the peer reads the end of the stream after what was sent.
void shutdown_sending(SocketHandle socket);
void close_socket(SocketHandle socket);

// --- the worker's readiness set ---

// A wait of one connection for its socket, held by the socket's record until the set resumes it,
// or lets it go when the worker ends.
class PendingWait {
 public:
  PendingWait() = default;
  PendingWait(const PendingWait&) = delete;
  PendingWait& operator=(const PendingWait&) = delete;
  virtual ~PendingWait() = default;
  // Resumes the waiting connection in place, handed the wait itself: a wait that is the idle
  // connection (see ReadinessStream::park) keeps itself alive. The record may be gone when this
  // returns.
  virtual void resume(std::unique_ptr<PendingWait> self) = 0;
};

// One socket's readiness as the set last reported it, kept by the socket's stream. `readable`
// and `writable` turn false only when a read or a send found nothing to move (the stream clears
// them), and true again when the host reports a change.
struct SocketReadiness {
  bool readable = false;
  bool writable = false;
  // The peer ended its side or the connection failed: every later read returns at once.
  bool ended = false;
  enum class Want { nothing, read, write } waiting_for = Want::nothing;
  std::unique_ptr<PendingWait> waiting;
};

// The sockets of one worker whose readiness the host reports as it changes, so that a connection
// knows without a system call whether a read would find bytes, and waits without one. On Linux
// an edge-triggered epoll set that the worker's context waits on as one descriptor. Hosts without
// one (Windows, where sockets complete operations rather than report readiness) have none, and
// connections there wait through Asio's own operations.
class ReadinessSet {
 public:
  ReadinessSet() = default;
  ReadinessSet(const ReadinessSet&) = delete;
  ReadinessSet& operator=(const ReadinessSet&) = delete;
  virtual ~ReadinessSet() = default;
  // Reports on `socket` into `record` from now on; nullopt when the host refused (out of memory).
  // The key names the socket in the calls below.
  virtual std::optional<std::uint64_t> watch(SocketHandle socket, SocketReadiness& record) = 0;
  // The record moved (the stream holding it did).
  virtual void move_record(std::uint64_t key, SocketReadiness& record) = 0;
  // Reports no more on the socket; the caller closes it next.
  virtual void unwatch(std::uint64_t key) = 0;
};

// The readiness set of the worker whose context this is, made at the first call while that
// context runs no thread yet; null where the host has none or could not make one (no descriptor
// left). It lives as long as the context, and a connection still waiting when the context ends
// is let go with it.
ReadinessSet* readiness_set(asio::io_context& context);

// --- a worker's blocking threads ---

// Lets the calling thread, one of a worker's blocking threads, run when the thread on its core
// waits or gives up its turn, instead of taking the core the moment it is woken: a call handed
// over then no longer stops its worker in the middle of serving other connections, and the
// thread makes the calls that queued up meanwhile in one go. A host that cannot leaves the thread
// as it is.
void let_worker_keep_its_core();

}  // namespace http::host
