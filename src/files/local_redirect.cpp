// The file service's relative redirects, with the request's raw query kept.

#include "files/local_redirect.hpp"

#include "http/url_encoding.hpp"

namespace files {
namespace {

// "%" would start an escape, "?" a query and "#" a fragment when the client reads the target
// back as a URL, and control bytes cannot travel in a header field at all.
constexpr http::EscapedBytes kLocationEscapes = http::escaped_bytes(
    [](unsigned char c) { return c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7F; });

}  // namespace

std::string_view last_request_path_element(std::string_view path) {
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return "/";
  }
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void local_redirect(http::ReplyWriter& reply, const http::Request& request,
                    std::string_view target) {
  std::string location;
  location.reserve(target.size());
  http::append_percent_escaped(location, target, kLocationEscapes, http::HexCase::upper);
  if (!request.raw_query.empty()) {
    location.push_back('?');
    location.append(request.raw_query);
  }
  reply.header().set("Location", location);
  reply.set_status(301);
}

}  // namespace files
