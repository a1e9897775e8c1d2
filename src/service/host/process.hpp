#pragma once

// Process-wide host settings of the service (host_process_posix.cpp, host_process_windows.cpp).
namespace service::host {

// The CPUs this process may run on (its affinity, so that pinning it takes effect), at least 1.
unsigned usable_cpus();

// Every idle keep-alive connection holds a descriptor and none is ever timed out, so the server
// takes all the descriptors the host allows it, where the host has such a limit.
void raise_open_file_limit();

// A peer that goes away while a body is being sent must cost the connection, and a standard
// error whose reader has gone the log line, not the process, where the host would otherwise
// signal it.
void ignore_broken_pipe();

}  // namespace service::host
