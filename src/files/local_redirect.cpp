#include "files/local_redirect.hpp"

#include <array>

namespace files {
namespace {

// "%" would start an escape, "?" a query and "#" a fragment when the client reads the target
// back as a URL, and control bytes cannot travel in a header field at all.
constexpr bool must_escape_in_location(unsigned char c) {
  return c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7F;
}

std::string escape_for_location(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (must_escape_in_location(byte)) {
      const std::array<char, 3> escape = {'%', kHex[byte >> 4U], kHex[byte & 0x0FU]};
      out.append(escape.data(), escape.size());
    } else {
      out.push_back(c);
    }
  }
  return out;
}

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
  std::string location = escape_for_location(target);
  if (!request.raw_query.empty()) {
    location.push_back('?');
    location.append(request.raw_query);
  }
  reply.header().set("Location", location);
  reply.set_status(301);
}

}  // namespace files
