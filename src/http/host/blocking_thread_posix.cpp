// How a blocking call's thread is scheduled on POSIX hosts.

#include <sched.h>

#include "http/host/host.hpp"

namespace http::host {

void let_worker_keep_its_core() {
#ifdef SCHED_BATCH
  // Linux: a batch thread gets its fair share of the core but does not take it over from the
  // running thread when it is woken. Each listing used to cost two thread switches, the worker's
  // and back, about a sixth of its CPU time. A thread that may not change its policy keeps it.
  const sched_param parameters{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &parameters);
#endif
}

}  // namespace http::host
