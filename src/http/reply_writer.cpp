// The texts of the reply writer's write outcomes, as the log names them.

#include "http/reply_writer.hpp"

namespace http {

std::string_view describe(WriteStatus status) {
  switch (status) {
    case WriteStatus::ok: return "";
    case WriteStatus::body_not_allowed:
      return "http: request method or response status code does not allow body";
    case WriteStatus::exceeds_declared_length:
      return "http: wrote more than the declared Content-Length";
    case WriteStatus::connection_failed: return "http: connection failed";
  }
  // Reached only when status holds a value outside the enumerators.
  return "";
}

}  // namespace http
