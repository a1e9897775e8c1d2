#include "http/canonical_path.hpp"

#include "http/path_clean.hpp"

namespace http {

std::string canonical_path(std::string_view path) {
  if (path.empty()) {
    return "/";
  }
  std::string cleaned;
  if (path.front() == '/') {
    cleaned = clean_path(path);
  } else {
    std::string rooted;
    rooted.reserve(path.size() + 1);
    rooted.push_back('/');
    rooted.append(path);
    cleaned = clean_path(rooted);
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
