#pragma once

#include <string>
#include <string_view>

namespace http {

// The form of a decoded request path that the router hands to its handlers: rooted, lexically
// clean, and keeping a trailing slash (other than the root's) that the path had. An empty path
// is "/".
std::string canonical_path(std::string_view path);

// canonical_path(path) == path, decided without building anything: the path is rooted and has
// no empty, "." or ".." element other than the empty one after a trailing slash.
bool is_canonical_path(std::string_view path);

}  // namespace http
