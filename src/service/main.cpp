#include <sys/resource.h>

#include <memory>

#include "files/file_service.hpp"
#include "http/router.hpp"
#include "service/log.hpp"
#include "service/server.hpp"

namespace {

// Every idle keep-alive connection holds a descriptor and none is ever timed out, so the server
// takes all the descriptors the host allows it.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main() {
  raise_open_file_limit();

  http::Router router;
  router.handle("/", std::make_shared<files::FileService>("./public", service::write_log_line));

  service::Server server(router, service::write_log_line);
  service::write_log_line("Listening on :5003...");
  if (auto failure = server.listen()) {
    service::fatal_exit(*failure);
  }
  // Nothing here stops the server, so the serve loop only comes back with a failure.
  const auto failure = server.serve();
  service::fatal_exit(failure.value_or("serve loop ended"));
}
