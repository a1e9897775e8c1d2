#pragma once

#include <string>
#include <string_view>

namespace http {

// The two forms of a decoded request path. Both are lexical: no file system is consulted.
//
// lexically_clean_path gives the path the file service resolves below its root: runs of slashes
// become one, "." elements go, each ".." goes together with the element before it, and ".." at
// the root is dropped. The result ends in "/" only when it is "/" itself. Every input is treated
// as rooted.
std::string lexically_clean_path(std::string_view path);

// canonical_path gives the form the router hands to its handlers and redirects to: the same
// cleaning, but a trailing slash (other than the root's) that the path had survives, since for
// a directory it is part of the name the client asked for. An empty path is "/".
std::string canonical_path(std::string_view path);

// canonical_path(path) == path, decided without building anything: the path is rooted and has
// no empty, "." or ".." element other than the empty one after a trailing slash.
bool is_canonical_path(std::string_view path);

}  // namespace http
