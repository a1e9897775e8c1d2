// A connection's one coroutine: read a request, refuse or dispatch it, finish its reply, repeat.

#include "http/connection.hpp"

#include <cxxabi.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "http/reply/connection_reply_writer.hpp"
#include "http/reply/protocol_error.hpp"
#include "http/request/head_failure.hpp"
#include "http/request/request_body.hpp"
#include "http/request/request_framing.hpp"
#include "http/request/request_parser.hpp"
#include "http/stream/connection_stream.hpp"
#include "http/stream/scoped_count.hpp"
#include "http/stream/socket_stream.hpp"

namespace http {
namespace {

constexpr std::size_t kMaxTraceLength = 65536;
constexpr std::size_t kIdlePeekLength = 4;
constexpr std::size_t kMostConnectionsGivingWay = 128;      // per thread
constexpr std::size_t kMostConnectionsAllGivingWay = 1024;  // per thread
// Up to this many connections of a thread wait for their next request inside their coroutine;
// beyond it, an idle connection keeps only its record (see ParkableConnection).
constexpr std::size_t kMostConnectionsWaitingInCoroutines = 1024;  // per thread

std::string readable_type_name(const char* mangled) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// What the handler was doing when it failed, for the log line.
std::string trace_of(const Request& request, const std::string& fault_type) {
  std::string trace = "handler serving \"" + request.method + " " + request.target + " " +
                      request.version + "\"\n\tfault of type " + fault_type + "\n";
  if (trace.size() > kMaxTraceLength) {
    trace.resize(kMaxTraceLength);
  }
  return trace;
}

void log_fault(const LogSink& log, const std::string& peer, const Request& request,
               std::string_view what, const std::string& fault_type) {
  if (log) {
    log("http: panic serving " + peer + ": " + std::string(what) + "\n" +
        trace_of(request, fault_type));
  }
}

// Feeds the bytes already read to the parser; true once the head is complete or refused.
bool feed_buffered(ConnectionStream& stream, RequestHeadParser& parser) {
  const std::string_view data = stream.buffered();
  if (!data.empty()) {
    stream.consume(parser.feed(data));
  }
  return parser.state() != RequestHeadParser::State::reading;
}

// Reads the rest of one request head into the parser; false when the connection failed while
// reading.
asio::awaitable<bool> read_head(ConnectionStream& stream, RequestHeadParser& parser) {
  for (;;) {
    if (feed_buffered(stream, parser)) {
      co_return true;
    }
    const FillResult filled = co_await stream.fill();
    switch (filled) {
      case FillResult::ok: break;
      case FillResult::end:
      case FillResult::full: parser.end_of_stream(); co_return true;
      case FillResult::failed: co_return false;
    }
  }
}

// The connections of this thread that are giving way at the moment (see give_way), and all
// the connections it serves.
thread_local std::size_t connections_giving_way = 0;
thread_local std::size_t connections_served = 0;

// Before a connection over a stream that does not track readiness (Asio's own socket operations,
// as on Windows) reads again, the connections that are ready on its worker go first: by
// the time it is back, its client has mostly sent the next request, so the read that follows
// finds it instead of coming back empty and waiting for the next readiness event. A coroutine
// of its own, so that the connection's frame, which idles on, does not hold what it takes.
asio::awaitable<void> give_way(Transport& transport) {
  const ScopedCount turn(connections_giving_way);
  co_await asio::post(transport.get_executor(), asio::use_awaitable);
}

// Connections that give way are served again ahead of the ones waiting for a readiness event;
// with no bound, thousands of busy connections would leave those waiting for seconds. The reactor
// hands on at most 128 ready sockets per poll: a bound of as many keeps the connections that wait
// served about as often as those that give way, and lets the few hundred busy connections of a
// worker mostly find their next request without waiting, which would cost a system call more.
// A worker with few connections lets all of them give way: a round through all of them stays
// short, and the ones that wait are few.
bool may_give_way() {
  return connections_giving_way < kMostConnectionsGivingWay ||
         connections_served <= kMostConnectionsAllGivingWay;
}

// A refused head gets its protocol error reply, if any, and ends the connection.
asio::awaitable<AfterReply> refuse_head(ConnectionStream& stream, HeadFailure failure,
                                        bool budget_used_up) {
  if (failure == HeadFailure::no_reply) {
    co_return AfterReply::close;
  }
  if (is_reading_failure(failure) && budget_used_up) {
    failure = HeadFailure::too_large;
  }
  co_await stream.write(protocol_error_reply(failure));
  co_await stream.flush();
  co_return failure == HeadFailure::too_large ? AfterReply::close_lingering : AfterReply::close;
}

// An expectation the server does not know is refused before the handler runs, and the
// connection ends after the refusal.
asio::awaitable<AfterReply> refuse_expectation(ConnectionReplyWriter& reply) {
  reply.header().set("Connection", "close");
  reply.set_status(417);
  const AfterReply decision = co_await reply.finish();
  co_return decision == AfterReply::reuse ? AfterReply::close : decision;
}

// Serves one request from reading its head to finishing its reply: parse, refuse or dispatch,
// finish. Everything that belongs to the request lives in this frame and is gone before the
// connection goes idle.
asio::awaitable<AfterReply> serve_request(ConnectionStream& stream, Handler& handler,
                                          const LogSink& log, const std::string& peer,
                                          bool& after_post) {
  RequestHeadParser parser(after_post);
  stream.set_read_budget(kHeaderSizeLimit);
  // Mostly the whole head has arrived already, and no awaited read is needed.
  bool read_ok = true;
  if (!feed_buffered(stream, parser)) {
    read_ok = co_await read_head(stream, parser);
  }
  const bool budget_used_up = stream.read_budget_used_up();
  stream.clear_read_budget();
  if (!read_ok) {
    co_return AfterReply::close;
  }
  if (parser.state() == RequestHeadParser::State::failed) {
    co_return co_await refuse_head(stream, parser.failure(), budget_used_up);
  }

  Request& request = parser.request();
  const RequestFraming& framing = parser.framing();
  request.remote_address = peer;
  after_post = request.method == "POST";
  ConnectionRequestBody body(stream, request.declared_length);
  request.body = &body;
  ConnectionReplyWriter reply(stream, request, framing, body, log);
  if (framing.expectation == Expectation::unsupported) {
    co_return co_await refuse_expectation(reply);
  }
  if (framing.expectation == Expectation::continue_100) {
    body.arm_continue();
  }

  // The fault is logged inside its handler, so that its texts never live in this frame.
  bool faulted = false;
  try {
    co_await handler.serve(reply, request);
  } catch (const std::exception& error) {
    faulted = true;
    log_fault(log, peer, request, error.what(), readable_type_name(typeid(error).name()));
  } catch (...) {
    faulted = true;
    log_fault(log, peer, request, "unknown fault", "unknown");
  }
  if (faulted) {
    // What already reached the write buffer goes out; the rest of the reply never will.
    co_await stream.flush();
    co_return AfterReply::close;
  }
  if (const std::optional<AfterReply> finished = reply.finish_at_once()) {
    co_return *finished;
  }
  co_return co_await reply.finish();
}

// What one connection keeps for its whole life. `Held` is the transport itself when the record
// holds it (the accepted socket), or a reference to one the caller keeps.
template <class Held>
struct Connection {
  Connection(Held held, std::string peer_text, Handler& handler_in, const LogSink& log_in)
      : transport(std::forward<Held>(held)),
        peer(std::move(peer_text)),
        handler(handler_in),
        log(log_in) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() = default;

  Held transport;
  ConnectionStream stream{transport};
  std::string peer;
  Handler& handler;
  const LogSink& log;
  bool after_post = false;
  const ScopedCount served{connections_served};
};

// A connection over a readiness stream: between requests it may wait in its socket's record
// without a coroutine (see park_while_idle), holding this record and nothing more. Its coroutine
// begins anew when the set reports the next request.
class ParkableConnection final : public Connection<ReadinessStream>, public host::PendingWait {
 public:
  using Connection::Connection;
  void resume(std::unique_ptr<host::PendingWait> self) override;
};

template <class Record>
asio::awaitable<void> connection_loop(std::unique_ptr<Record> connection);

// Waits for the next request without the coroutine when nothing of it has arrived and the
// thread serves many connections: the record goes to the socket's record, and the coroutine ends.
// An idle connection then holds about 0.2 KiB (this record, the set's slot) instead of about
// 1.2 KiB (the coroutine's frames and its wait); beginning the coroutine again for the next
// request costs about 2,600 instructions more than resuming it (a sixth of a keep-alive 1 KiB
// request), so it is paid only where memory counts. False, with the record left where it was,
// when the connection waits in its coroutine or bytes have arrived (`waited` then says how the
// read went).
bool park_while_idle(std::unique_ptr<ParkableConnection>& connection, FillResult& waited) {
  ConnectionStream& stream = connection->stream;
  if (connections_served <= kMostConnectionsWaitingInCoroutines || !stream.buffered().empty()) {
    return false;
  }
  if (const std::optional<FillResult> filled = stream.fill_at_once()) {
    waited = *filled;
    return false;
  }
  stream.release_idle_read_buffer();
  ReadinessStream& transport = connection->transport;
  transport.park(std::move(connection));
  return true;
}

void ParkableConnection::resume(std::unique_ptr<host::PendingWait> self) {
  // `self` is this record: the coroutine takes it over.
  std::unique_ptr<ParkableConnection> connection(static_cast<ParkableConnection*>(self.release()));
  const asio::any_io_executor executor = connection->transport.get_executor();
  asio::co_spawn(executor, connection_loop(std::move(connection)), asio::detached);
}

// The connection's coroutine: serves requests one after another until the connection closes, or,
// over a readiness stream, until it goes idle.
template <class Record>
asio::awaitable<void> connection_loop(std::unique_ptr<Record> connection) {
  constexpr bool parkable = std::is_same_v<Record, ParkableConnection>;
  ConnectionStream& stream = connection->stream;
  FillResult waited = FillResult::ok;
  // A new connection, or one whose coroutine begins again: its request may not be there yet.
  if constexpr (parkable) {
    if (park_while_idle(connection, waited)) {
      co_return;
    }
  }
  while (waited == FillResult::ok) {
    const AfterReply decision = co_await serve_request(stream, connection->handler, connection->log,
                                                       connection->peer, connection->after_post);
    if (decision == AfterReply::close_lingering) {
      co_await stream.close_lingering();
      co_return;
    }
    if (decision == AfterReply::close) {
      break;
    }
    // Waits, with no time limit, for the first bytes of the next request. Not a coroutine of
    // its own: every frame an idle connection keeps suspended costs memory while it idles.
    stream.release_idle_write_buffer();
    if constexpr (parkable) {
      if (park_while_idle(connection, waited)) {
        co_return;
      }
    } else if (stream.buffered().empty() && !connection->transport.tracks_readiness() &&
               may_give_way()) {
      // Held by no connection while it gives way, so that the bound costs no memory.
      stream.release_idle_read_buffer();
      co_await give_way(connection->transport);
      waited = stream.fill_at_once().value_or(FillResult::ok);
    }
    while (waited == FillResult::ok && stream.buffered().size() < kIdlePeekLength) {
      if constexpr (parkable) {
        // A readiness stream reads at once what has arrived and waits without a buffer, so the
        // wait needs no coroutine of the stream's own.
        if (const std::optional<FillResult> filled = stream.fill_at_once()) {
          waited = *filled;
          continue;
        }
        asio::error_code error;
        co_await stream.wait_readable(error);
        waited = error ? FillResult::failed : FillResult::ok;
      } else {
        waited = co_await stream.fill();
      }
    }
  }
  stream.close();
}

}  // namespace

std::string peer_text(const asio::ip::tcp::socket& socket,
                      const std::optional<asio::ip::tcp::endpoint>& accepted_peer) {
  if (accepted_peer) {
    return peer_text(accepted_peer);
  }
  asio::error_code error;
  const auto endpoint = socket.remote_endpoint(error);
  return error ? std::string("unknown") : peer_text(std::optional(endpoint));
}

std::string peer_text(const std::optional<asio::ip::tcp::endpoint>& accepted_peer) {
  if (!accepted_peer) {
    return "unknown";
  }
  const asio::ip::tcp::endpoint& endpoint = *accepted_peer;
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (!address.is_v4()) {
    std::string text = "[";
    text.append(address.to_string()).append("]:").append(std::to_string(endpoint.port()));
    return text;
  }
  // Written by hand: the C library formats an IPv4 address through printf, which cost a new
  // connection about 1,700 instructions, a fifteenth of its first request.
  std::array<char, 24> text{};  // "255.255.255.255:65535"
  char* end = text.data();
  char* const last = text.data() + text.size();
  for (const unsigned char byte : address.to_v4().to_bytes()) {
    if (end != text.data()) {
      *end++ = '.';
    }
    end = std::to_chars(end, last, byte).ptr;
  }
  *end++ = ':';
  end = std::to_chars(end, last, endpoint.port()).ptr;
  return {text.data(), end};
}

// Not coroutines: each hands on the loop's own frame, which holds the connection's record.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::string peer,
                                       Handler& handler, const LogSink& log) {
  return connection_loop(std::make_unique<Connection<SocketStream>>(SocketStream(std::move(socket)),
                                                                    std::move(peer), handler, log));
}

asio::awaitable<void> serve_connection(ReadinessStream socket, std::string peer, Handler& handler,
                                       const LogSink& log) {
  return connection_loop(
      std::make_unique<ParkableConnection>(std::move(socket), std::move(peer), handler, log));
}

asio::awaitable<void> serve_connection(Transport& transport, std::string peer, Handler& handler,
                                       const LogSink& log) {
  return connection_loop(
      std::make_unique<Connection<Transport&>>(transport, std::move(peer), handler, log));
}

}  // namespace http
