/*
 * Holds the host's zone in a function-local static and finds offsets by linear search.
 */
#include "files/local_time_zone.hpp"

#include "files/host/host.hpp"

namespace files {

const LocalTimeZone& LocalTimeZone::host() {
  static const LocalTimeZone zone = host::capture_local_time_zone();
  return zone;
}

std::optional<std::int32_t> LocalTimeZone::offset_of(std::string_view abbreviation) const {
  // The match is case-sensitive, and the first entry wins if an abbreviation repeats.
  for (const auto& zone : zones_) {
    if (zone.abbreviation == abbreviation) {
      return zone.offset_seconds;
    }
  }
  return std::nullopt;
}

}  // namespace files
