// Request paths cleaned lexically, and the canonical path a redirect leads to.

#include "http/request_path.hpp"

namespace http {

std::string lexically_clean_path(std::string_view path) {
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

std::string canonical_path(std::string_view path) {
  if (path.empty()) {
    return "/";
  }
  std::string cleaned;
  if (path.front() == '/') {
    cleaned = lexically_clean_path(path);
  } else {
    std::string rooted;
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
    rooted.append(path);
    cleaned = lexically_clean_path(rooted);
  }
  // Cleaning drops a trailing slash, but for a directory it is part of the name the client
  // asked for, so it survives (except on the root, which is all slash).
  if (path.back() == '/' && cleaned != "/") {
    cleaned.push_back('/');
  }
  return cleaned;
}

bool is_canonical_path(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return false;
  }
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view element = path.substr(start, end - start);
    // An empty element here sits between two slashes; the one after a trailing slash never
    // reaches the loop.
    if (element.empty() || element == "." || element == "..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace http
