#pragma once

#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/handler.hpp"
#include "http/log_sink.hpp"

namespace http {

// Serves one accepted connection until it closes: reads requests one after another, refuses bad
// ones with the protocol error replies, dispatches the rest to `handler` and frames their replies.
// `peer` is the client's address when the accept reported it; otherwise the socket is asked.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::optional<asio::ip::tcp::endpoint> peer,
                                       Handler& handler, const LogSink& log);

}  // namespace http
