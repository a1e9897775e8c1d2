#pragma once

#include <string>
#include <string_view>

namespace http {

// Lexical cleaning of a rooted, slash-separated path: runs of slashes become one, "." elements
// go, each ".." goes together with the element before it, and ".." at the root is dropped. The
// result ends in "/" only when it is "/" itself. No file system is consulted.
std::string clean_path(std::string_view path);

}  // namespace http
