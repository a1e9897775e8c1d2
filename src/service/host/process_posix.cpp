// The process on POSIX: usable CPUs, the open-file limit and broken pipes.

#include <sched.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "service/host/host.hpp"

namespace service::host {

unsigned usable_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int count = CPU_COUNT(&cpus);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void ignore_broken_pipe() {
  // sendfile(2) and write(2) raise SIGPIPE on a connection the peer has closed, and on a pipe
  // without a reader.
  (void)std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace service::host
