// The process on POSIX: usable CPUs, the open-file limit, broken pipes and the stop signals.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cerrno>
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

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM};

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int stop : kStopSignals) {
    sigaddset(&signals, stop);
  }
  return signals;
}

std::atomic<void (*)()> run_before_ending{nullptr};

extern "C" void on_stop_signal(int stop) {
  // Both stop signals are blocked while this runs, so it runs once. The signal raised again
  // waits until the handler returns, and then has its default action. Where the host does not
  // take that action (the first process of a container), the thread goes on as it was.
  const int interrupted_errno = errno;
  if (void (*before_ending)() = run_before_ending.load()) {
    before_ending();
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)::sigaction(stop, &default_action, nullptr);
  (void)::raise(stop);
  errno = interrupted_errno;
}

}  // namespace

void keep_stop_signals_back() {
  const sigset_t signals = stop_signals();
  (void)::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void take_stop_signals(void (*before_ending)()) {
  run_before_ending.store(before_ending);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signals();
  for (const int stop : kStopSignals) {
    // A signal the process was started with ignored (SIGINT for a shell's background job) stays
    // ignored, as it would without the handler.
    struct sigaction inherited {};
    if (::sigaction(stop, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      (void)::sigaction(stop, &action, nullptr);
    }
  }
  const sigset_t signals = stop_signals();
  (void)::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace service::host
