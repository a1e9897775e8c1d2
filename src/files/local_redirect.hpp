#pragma once

#include <string>
#include <string_view>

#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace files {

// The last element of a request path once its trailing slashes are gone; "/" when nothing is
// left ("/docs/" gives "docs", "/" gives "/").
std::string_view last_request_path_element(std::string_view path);

// A 301 to a relative target ("./", "docs/", "../notes.txt"), with the request's raw query kept.
// The target is sent as built (the request path was decoded once and is not encoded again),
// except for "%", "?", "#" and control bytes, which would lead a client elsewhere and are
// percent-encoded.
void local_redirect(http::ReplyWriter& reply, const http::Request& request,
                    std::string_view target);

}  // namespace files
