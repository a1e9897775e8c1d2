// The readiness set on Windows: none, since sockets there complete operations instead.

#include "http/host/host.hpp"

namespace http::host {

// Windows sockets complete operations rather than report readiness: connections there wait
// through Asio's own operations.
ReadinessSet* readiness_set(asio::io_context& /*context*/) { return nullptr; }

}  // namespace http::host
