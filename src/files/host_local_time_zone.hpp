#pragma once

#include "http/local_time_zone.hpp"

namespace files {

// The host's local time zone, which conditional requests read RFC 850 dates in: captured by
// host::capture_local_time_zone() at first use, then only read, so every thread may call it.
const http::LocalTimeZone& host_local_time_zone();

}  // namespace files
