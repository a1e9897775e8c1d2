// The fixed replies that refuse a request head, one for each head failure.

#include "http/reply/protocol_error.hpp"

#include <string_view>

#include "http/reply/status_text.hpp"

namespace http {
namespace {

constexpr std::string_view kHeaderBlock =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

// "HTTP/1.1 <code> <text>: <reason>" and the same words again as the body.
std::string refusal(int code, std::string_view reason) {
  const std::string words =
      std::to_string(code) + " " + std::string(status_text(code)) + ": " + std::string(reason);
  std::string reply = "HTTP/1.1 " + words;
  reply.append(kHeaderBlock);
  reply.append(words);
  return reply;
}

std::string plain(std::string_view status_and_text, std::string_view body) {
  std::string reply = "HTTP/1.1 ";
  reply.append(status_and_text);
  reply.append(kHeaderBlock);
  reply.append(body);
  return reply;
}

}  // namespace

std::string protocol_error_reply(HeadFailure failure) {
  switch (failure) {
    case HeadFailure::none:
    case HeadFailure::no_reply: return {};
    case HeadFailure::too_large:
      return plain("431 Request Header Fields Too Large", "431 Request Header Fields Too Large");
    case HeadFailure::unsupported_transfer_coding:
      // The refused coding is never echoed back.
      return plain("501 Not Implemented", "Unsupported transfer encoding");
    case HeadFailure::unsupported_version: return refusal(505, "unsupported protocol version");
    case HeadFailure::missing_host: return refusal(400, "missing required Host header");
    case HeadFailure::malformed_host: return refusal(400, "malformed Host header");
    case HeadFailure::invalid_header_name: return refusal(400, "invalid header name");
    case HeadFailure::bad_request: return plain("400 Bad Request", "400 Bad Request");
  }
  return {};
}

}  // namespace http
