#include "files/file_service.hpp"
#include "http/router.hpp"
#include "service/log.hpp"
#include "service/server.hpp"

int main() {
  http::Router router;
  service::Server server(router, service::write_log_line);
  service::write_log_line("Listening on :5003...");
  if (auto failure = server.listen()) {
    service::fatal_exit(*failure);
  }
  service::fatal_exit(server.serve().value_or(""));
}
