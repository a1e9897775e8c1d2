/*
 * Checks the bytes http::append_reply_head writes for a status, a header map and an already
 * decided Framing. The handler's fields come first, sorted and cleaned, then the server's own
 * fields, then the blank line. The tests fill in Framing by hand, so they do not depend on the
 * rules of decide_framing.
 */
#include "http/reply/reply_head.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/header_map.hpp"
#include "http/reply/reply_framing.hpp"

namespace {

using http::Framing;

std::string head_of(bool http11, int status, const http::HeaderMap& header, const Framing& framing,
                    std::string_view date = "", std::string_view sniffed_type = "") {
  // The prefix shows that the head is appended and what the buffer already held survives.
  std::string out = "kept|";
  http::append_reply_head(out, http11, status, header, framing, date, sniffed_type);
  return out;
}

// Fields are set out of order to show the sorting, while the two Accept-Ranges values keep the
// order they were added in.
TEST(ReplyHead, HandlerFieldsSortedTrimmedAndSanitised) {
  http::HeaderMap header;
  header.set("X-Zed", "last");
  // Each CR and LF becomes a space before the ends are trimmed, so the value goes out as "a
  // Set-Cookie: b" on one line and cannot start a new field.
  header.set("X-Inject", " a\r\nSet-Cookie: b\n ");
  header.add("Accept-Ranges", "bytes");
  header.add("Accept-Ranges", "none");
  // A space is not allowed in a field name, so the whole field is left out. An empty value, as in
  // X-Empty, is still sent.
  header.set("Bad Name", "dropped");
  header.set("Content-Type", "\t text/plain \t");
  header.set("X-Empty", " \r\n ");
  EXPECT_EQ(head_of(true, 404, header, Framing{}),
            "kept|HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nAccept-Ranges: none\r\n"
            "Content-Type: text/plain\r\nX-Empty: \r\nX-Inject: a  Set-Cookie: b\r\n"
            "X-Zed: last\r\n\r\n");
}

TEST(ReplyHead, ServerFieldsFollowInAFixedOrder) {
  http::HeaderMap header;
  header.set("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
  Framing framing;
  framing.body = Framing::Body::length;
  framing.length = 2048;
  // This flag is what makes the server write Content-Length itself.
  framing.automatic_length = true;
  framing.connection = "keep-alive";
  EXPECT_EQ(head_of(false, 200, header, framing, "Sun, 06 Nov 1994 08:49:37 GMT", "text/plain"),
            "kept|HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 2048\r\n"
            "Content-Type: text/plain\r\nConnection: keep-alive\r\n\r\n");

  // Starts from a blank Framing so that the length and its flag do not carry over into the chunked
  // case.
  framing = Framing{};
  framing.body = Framing::Body::chunked;
  framing.connection = "close";
  EXPECT_EQ(head_of(true, 500, header, framing, "Sun, 06 Nov 1994 08:49:37 GMT"),
            "kept|HTTP/1.1 500 Internal Server Error\r\n"
            "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nConnection: close\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
}

TEST(ReplyHead, HandlersLengthIsItsOwnAndDroppedFieldsAreLeftOut) {
  http::HeaderMap header;
  header.set("Content-Length", "12");
  header.set("Transfer-Encoding", "gzip");
  header.set("Connection", "keep-alive");
  header.set("Content-Type", "text/html");
  header.set("Etag", "\"x\"");
  Framing framing;
  // Without automatic_length the number alone adds nothing, so Content-Length appears once, from
  // the handler's header.
  framing.length = 12;
  EXPECT_EQ(head_of(true, 200, header, framing),
            "kept|HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 12\r\n"
            "Content-Type: text/html\r\nEtag: \"x\"\r\nTransfer-Encoding: gzip\r\n\r\n");
  // With the four fields dropped just Etag remains. The length of 12 is still set in framing and
  // brings no field back.
  framing.drop = {
      .content_length = true, .transfer_encoding = true, .connection = true, .content_type = true};
  EXPECT_EQ(head_of(true, 304, header, framing),
            "kept|HTTP/1.1 304 Not Modified\r\nEtag: \"x\"\r\n\r\n");
}

}  // namespace
