#pragma once

#include <string>

#include "http/request/head_failure.hpp"

namespace http {

// The bytes sent for a refused request head: a status line that always says HTTP/1.1, a fixed
// header block without Date or length, and a short body that ends where the connection closes.
// Empty for the failures that get no reply at all.
std::string protocol_error_reply(HeadFailure failure);

}  // namespace http
