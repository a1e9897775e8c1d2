#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "files/byte_ranges.hpp"
#include "files/host/host.hpp"
#include "http/header_map.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "http/timestamp.hpp"

namespace files {

// Sets "Last-Modified" for a usable modification time; leaves it out otherwise.
void set_last_modified(http::HeaderMap& headers, http::Timestamp modified);

// A reply the files code refuses a request with: a short plain-text reply, and for a range that
// overlaps nothing the Content-Range that names the file's size.
struct Refusal {
  int status = 500;
  std::string_view message;   // the body's text, before its line feed
  std::string content_range;  // empty for none
};

// Sends a refusal. The headers are the reply's own map, with whatever the reply carries already
// (Last-Modified). Not a coroutine of its own: it hands on the error reply's.
asio::awaitable<void> send_refusal(http::ReplyWriter& reply, http::HeaderMap& headers,
                                   const Refusal& refusal);

// The outcomes of a content reply besides the content itself.
struct NotModified {};         // 304 with no body
struct PreconditionFailed {};  // 412 with no body

// The file's content: whole, one range or a multipart body.
struct Content {
  std::string_view type;  // the file's type; each part's in a multipart body
  std::int64_t size = 0;  // of the file
  RangeReply selection;
};

// Sniffing needs the file's first bytes, and reading them would wait for the file system:
// send_content reads them where waiting holds up no other connection, and decides again.
struct FirstBytesWouldWait {};

// What the reply to one regular file is to be, decided before anything is written.
struct ContentDecision {
  http::Timestamp modified = http::kZeroTime;  // for Last-Modified, which every outcome carries
  std::variant<NotModified, PreconditionFailed, Refusal, Content, FirstBytesWouldWait> outcome;
};

// Weighs the preconditions, finds the content type (reading the file's first bytes when its
// name does not tell it) and selects the ranges, in that order. Reads the file only to sniff,
// and only what it can at once; a 304 or 412 reads nothing. Throws when a multipart boundary
// cannot be drawn.
ContentDecision decide_content_reply(const http::Request& request, std::string_view name,
                                     http::Timestamp modified, std::int64_t size,
                                     const host::File& file);

// The one place that writes a content reply: it sets the headers, then the status, then hands
// the body (none for HEAD) to the writer.
asio::awaitable<void> write_content_reply(http::ReplyWriter& reply, const http::Request& request,
                                          ContentDecision decision, const host::File& file);

// Sends one regular file: decides, then writes. Not a coroutine of its own: it hands on the
// writing's.
asio::awaitable<void> send_content(http::ReplyWriter& reply, const http::Request& request,
                                   std::string_view name, http::Timestamp modified,
                                   std::int64_t size, const host::File& file);

}  // namespace files
