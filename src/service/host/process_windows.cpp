// The process on Windows: usable CPUs, the open-file limit and broken pipes.

#include <windows.h>

#include <bit>

#include "service/host/host.hpp"

namespace service::host {

unsigned usable_cpus() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(process_mask));
  }
  return 1;
}

// Windows has no per-process limit on sockets and file handles to raise.
void raise_open_file_limit() {}

// Winsock reports a closed connection as a failed send; there is no signal to ignore.
void ignore_broken_pipe() {}

// A console interrupt ends the process through the console's own handler, on a thread of its own.
void keep_stop_signals_back() {}
void take_stop_signals(void (* /*before_ending*/)()) {}

}  // namespace service::host
