// The program: raises its limits, routes every path to the file service, and serves on port 5003.

#include <memory>

#include "files/file_service.hpp"
#include "http/router.hpp"
#include "service/host/host.hpp"
#include "service/log.hpp"
#include "service/server.hpp"

namespace {

// A stop signal ends the program as it would if nothing caught it, once the lines already logged
// are written (for as long as the fatal exit would wait for them): the log's own thread writes
// them, and ending the process at once would drop those still queued.
void write_logged_lines() { (void)service::flush_log_in_signal_handler(service::kLogFlushWait); }

}  // namespace

int main() {
  // Before any thread starts, so that only this one takes a stop signal.
  service::host::keep_stop_signals_back();
  // Every thread of the program that serves, or writes what serving logs, is confined.
  constexpr bool confined = true;
  service::host::raise_open_file_limit();
  // Before the first log line: a standard error whose reader has gone must not end the process.
  service::host::ignore_broken_pipe();
  service::start_log(confined);

  http::Router router;
  router.handle("/", std::make_shared<files::FileService>("./public", service::write_log_line));

  service::Server server(
      router, service::write_log_line,
      service::ServerSettings{.confined = confined, .own_descriptor_tables = true});
  service::write_log_line("Listening on :5003...");
  // The line is on standard error before the port opens, unless standard error takes nothing.
  (void)service::flush_log(service::kLogFlushWait);
  if (auto failure = server.listen()) {
    service::fatal_exit(*failure);
  }
  // Every thread that serves has started, with the stop signals blocked; its blocking threads,
  // started later, inherit that.
  service::host::take_stop_signals(write_logged_lines);
  // Nothing here stops the server, so the serve loop only comes back with a failure.
  const auto failure = server.serve();
  service::fatal_exit(failure.value_or("serve loop ended"));
}
