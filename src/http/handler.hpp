#pragma once

#include <asio/awaitable.hpp>

#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace http {

// A component that answers requests: the router and the file service.
class Handler {
 public:
  Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;
  virtual ~Handler() = default;

  virtual asio::awaitable<void> serve(ReplyWriter& reply, Request& request) = 0;
};

}  // namespace http
