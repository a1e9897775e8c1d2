#include "files/local_redirect.hpp"

#include <utility>

namespace files {

std::string_view last_path_element(std::string_view path) {
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path.empty()) {
    return "/";
  }
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void local_redirect(http::ReplyWriter& reply, const http::Request& request, std::string target) {
  if (!request.raw_query.empty()) {
    target.push_back('?');
    target.append(request.raw_query);
  }
  reply.header().set("Location", target);
  reply.set_status(301);
}

}  // namespace files
