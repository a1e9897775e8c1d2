// The host's local time zone, captured once for the whole process.

#include "files/host/host.hpp"

namespace files::host {

const http::LocalTimeZone& local_time_zone() {
  static const http::LocalTimeZone zone = capture_local_time_zone();
  return zone;
}

}  // namespace files::host
