#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "http/header_map.hpp"

namespace http {

struct BodyRead {
  std::size_t size = 0;  // bytes placed in the buffer
  bool end = false;      // the body has ended; no more bytes follow
  bool failed = false;   // the peer went away or the chunked coding is malformed
};

// The request body as a stream of decoded bytes. The first read of a body whose client asked
// for "100-continue" sends the interim reply first.
class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;
  virtual ~RequestBody() = default;

  virtual asio::awaitable<BodyRead> read(std::span<char> buffer) = 0;
};

// One accepted request, as connection handling hands it to the router and the handlers.
struct Request {
  std::string method;   // case-sensitive
  std::string target;   // the second field of the request line, exactly as received
  std::string version;  // e.g. "HTTP/1.1"
  int major = 1;
  int minor = 1;

  // Absolute-form targets only: the scheme in lower case and the authority.
  std::string scheme;
  std::string authority;

  std::string path;       // percent-decoded path part of the target
  std::string raw_query;  // text after the first "?", exactly as received

  HeaderMap headers;  // without "Host"
  std::string host;   // authority of an absolute-form target, else the "Host" value

  std::int64_t declared_length = 0;  // "Content-Length"; -1 for a chunked body

  RequestBody* body = nullptr;  // never null once the request is dispatched
  std::string remote_address;   // peer address as text, for log lines

  [[nodiscard]] bool at_least(int wanted_major, int wanted_minor) const {
    return major > wanted_major || (major == wanted_major && minor >= wanted_minor);
  }
};

}  // namespace http
