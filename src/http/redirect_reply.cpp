// The 301 to a canonical path: its target, its Location value and its little HTML page.

#include "http/redirect_reply.hpp"

#include "http/html_escape.hpp"
#include "http/reply/status_text.hpp"
#include "http/url_encoding.hpp"

namespace http {

namespace {

constexpr int kMovedPermanently = 301;

// Only a raw query can hold them; the rest of the target is encoded already.
constexpr EscapedBytes kNonAsciiBytes = escaped_bytes([](unsigned char c) { return c >= 0x80; });

}  // namespace

std::string redirect_target(std::string_view canonical, std::string_view raw_query) {
  std::string target;
  // The 1 is for the question mark; percent-encoding can lengthen the path past this, and the
  // string then grows.
  target.reserve(canonical.size() + raw_query.size() + 1);
  append_percent_encoded_path(target, canonical);
  if (!raw_query.empty()) {
    target.push_back('?');
    target.append(raw_query);
  }
  return target;
}

std::string redirect_location(std::string_view target) {
  std::string location;
  location.reserve(target.size());
  append_percent_escaped(location, target, kNonAsciiBytes, HexCase::lower);
  return location;
}

std::string redirect_body(std::string_view target) {
  static constexpr std::string_view kOpen = "<a href=\"";
  static constexpr std::string_view kClose = "</a>.\n\n";
  const std::string_view text = status_text(kMovedPermanently);
  std::string body;
  body.reserve(kOpen.size() + target.size() + 2 + text.size() + kClose.size());
  body.append(kOpen);
  append_html_escaped(body, target);
  body.append("\">");
  body.append(text);
  body.append(kClose);
  return body;
}

// The coroutine holds reply and request by reference, so both must live until it finishes.
asio::awaitable<void> redirect_reply(ReplyWriter& reply, const Request& request,
                                     std::string canonical) {
  const std::string target = redirect_target(canonical, request.raw_query);
  reply.header().set("Location", redirect_location(target));
  const bool is_get = request.method == "GET";
  if (is_get || request.method == "HEAD") {
    reply.header().set("Content-Type", "text/html; charset=utf-8");
  }
  reply.set_status(kMovedPermanently);
  if (is_get) {
    co_await reply.write(redirect_body(target));
  }
}

}  // namespace http
