#include "http/path_clean.hpp"

namespace http {

std::string clean_path(std::string_view path) {
  // Every input is treated as rooted; the callers put "/" in front of relative paths first.
  std::string out;
  out.reserve(path.size() + 1);
  out.push_back('/');
  std::size_t i = 0;
  const std::size_t n = path.size();
  while (i < n) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) {
      end = n;
    }
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") {
      continue;
    }
    if (element == "..") {
      if (out.size() > 1) {
        const std::size_t slash = out.rfind('/');
        out.erase(slash == 0 ? 1 : slash);
      }
      continue;
    }
    if (out.size() > 1) {
      out.push_back('/');
    }
    out.append(element);
  }
  return out;
}

}  // namespace http
