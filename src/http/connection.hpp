#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/handler.hpp"
#include "http/log_sink.hpp"
#include "http/stream/readiness_stream.hpp"
#include "http/stream/transport.hpp"

namespace http {

// Serves one accepted connection until it closes: reads requests one after another, refuses bad
// ones with the protocol error replies, dispatches the rest to `handler` and frames their replies.
// `peer` is the client's address as the log names it (see peer_text).
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::string peer,
                                       Handler& handler, const LogSink& log);
// The same over a socket that its worker's readiness set watches.
asio::awaitable<void> serve_connection(ReadinessStream socket, std::string peer, Handler& handler,
                                       const LogSink& log);
// The same over a transport the caller keeps until the returned coroutine has finished: bytes
// in memory for tests and fuzzing.
asio::awaitable<void> serve_connection(Transport& transport, std::string peer, Handler& handler,
                                       const LogSink& log);

// The client's address for the log, "host:port" or "[v6 host]:port": `accepted_peer` when the
// accept reported it, otherwise asked of the socket. Made before the connection's coroutine
// starts, so that the address record is not kept in its frame for the connection's whole life.
std::string peer_text(const asio::ip::tcp::socket& socket,
                      const std::optional<asio::ip::tcp::endpoint>& accepted_peer);
// The same where the accept reported the address; "unknown" when it did not.
std::string peer_text(const std::optional<asio::ip::tcp::endpoint>& accepted_peer);

}  // namespace http
