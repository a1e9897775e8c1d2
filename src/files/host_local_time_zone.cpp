/*
 * Keeps one zone in a function-local static, so concurrent first calls share a single capture.
 */
#include "files/host_local_time_zone.hpp"

#include "files/host/host.hpp"

namespace files {

const http::LocalTimeZone& host_local_time_zone() {
  static const http::LocalTimeZone zone = host::capture_local_time_zone();
  return zone;
}

}  // namespace files
