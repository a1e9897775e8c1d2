// How a blocking call's thread is scheduled on Windows.

#include "http/host/host.hpp"

namespace http::host {

// Windows has no policy that only declines to take the core at a wake-up (a lower priority
// would let a busy worker starve its calls): its threads stay as they start.
void let_worker_keep_its_core() {}

}  // namespace http::host
