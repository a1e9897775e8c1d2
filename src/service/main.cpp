// The program: raises its limits, routes every path to the file service, and serves on port 5003.

#include <memory>

#include "files/file_service.hpp"
#include "http/router.hpp"
#include "service/host/host.hpp"
#include "service/log.hpp"
#include "service/server.hpp"

int main() {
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
  // Nothing here stops the server, so the serve loop only comes back with a failure.
  const auto failure = server.serve();
  service::fatal_exit(failure.value_or("serve loop ended"));
}
