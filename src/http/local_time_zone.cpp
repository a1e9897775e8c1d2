// A local time zone's offsets, looked up by the zone's abbreviations.

#include "http/local_time_zone.hpp"

namespace http {

std::optional<std::int32_t> LocalTimeZone::offset_of(std::string_view abbreviation) const {
  for (const auto& zone : zones_) {
    if (zone.abbreviation == abbreviation) {
      return zone.offset_seconds;
    }
  }
  return std::nullopt;
}

}  // namespace http
