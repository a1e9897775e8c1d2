// A worker's descriptor table of its own on Linux.

#include <sched.h>
#include <unistd.h>

#include <climits>

#include "service/host/host.hpp"

namespace service::host {

void own_descriptor_table() { (void)::unshare(CLONE_FILES); }

void close_own_descriptor_table() {
  // Unsharing first: a thread whose table is still the process's gets an empty one of its own,
  // so that nothing of the process's is closed.
  (void)::close_range(0, UINT_MAX, CLOSE_RANGE_UNSHARE);
}

}  // namespace service::host
