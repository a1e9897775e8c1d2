#pragma once

#include <functional>
#include <string_view>

namespace http {

// Where the front end and the file service write their log lines. The service binds it to the
// service log on standard error; tests bind it to a capture buffer.
using LogSink = std::function<void(std::string_view message)>;

}  // namespace http
