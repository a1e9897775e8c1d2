// The console on POSIX: standard error and the local time of log lines.

#include <unistd.h>

#include "service/host/host.hpp"

namespace service::host {

void write_standard_error(std::string_view bytes) {
  (void)!::write(STDERR_FILENO, bytes.data(), bytes.size());
}

std::tm local_time(std::time_t when) {
  // localtime_r fills this local struct, so concurrent callers share no static buffer.
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

}  // namespace service::host
