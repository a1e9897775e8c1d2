#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/handler.hpp"
#include "http/log_sink.hpp"

namespace service {

struct ServerSettings {
  std::uint16_t port = 5003;  // 0 picks an ephemeral port (tests)
  unsigned workers = 0;       // 0: the CPUs this process may run on
  // Each thread of the server confines itself before it serves (host::confine_this_thread):
  // the serve loop before its first accept, each worker before its first connection. Only the
  // server's own threads are confined, so the program sets it and an embedder may too.
  bool confined = false;
  // Each worker that accepts for itself works in a descriptor table of its own
  // (host::own_descriptor_table), so that the workers' opens and closes do not contend. The
  // table is a copy of the process's when the worker starts: the process's descriptors open then
  // stay held by the workers while they run, and those it opens later are not theirs to use.
  // The program, whose handler opens what it serves itself, sets it; an embedder may.
  bool own_descriptor_tables = false;
};

// The listening socket, the serve loop with its accept back-off, and the worker threads that
// run the connections.
class Server {
 public:
  Server(http::Handler& handler, http::LogSink log, ServerSettings settings = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops the workers and waits for each to end its connections, including the file calls they
  // have under way on blocking threads (see http::BlockingCalls): such a call uses its
  // connection's buffers and file until it returns.
  ~Server();

  // Opens the dual-stack listening socket (IPv4 only on a host without IPv6) and starts the
  // worker threads. On failure returns its text, for example
  // "listen tcp :5003: bind: Address already in use". From here on SIGPIPE, where the host has
  // it, is ignored in the whole process: a peer that goes away must cost its connection, not
  // the process.
  std::optional<std::string> listen();

  // The port actually bound (differs from the setting only for port 0).
  [[nodiscard]] std::uint16_t port() const;

  // The serve loop, in the calling thread. Where the host lets them, the workers accept for
  // themselves and the serve loop decides on their accept failures; otherwise it accepts and
  // hands each connection to the next worker in turn. Returns the text of the permanent accept
  // failure that ended it, or nothing once stop() was called; either way the workers are stopped
  // first, and each then cuts the connections still open on it. It does not wait for them to
  // finish: a connection with a call under way on a file system that does not answer holds its
  // worker until the call returns, and the program's fatal exit comes straight after. Destroying
  // the server waits for them.
  std::optional<std::string> serve();

  // Makes serve() return; safe from any thread, including before serve() is called. Does not
  // wait for it.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace service
