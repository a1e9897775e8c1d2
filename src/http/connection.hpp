#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/handler.hpp"
#include "http/log_sink.hpp"

namespace http {

// Serves one accepted connection until it closes: reads requests one after another, refuses bad
// ones with the protocol error replies, dispatches the rest to `handler` and frames their replies.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Handler& handler,
                                       const LogSink& log);

}  // namespace http
