#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/local_time_zone.hpp"
#include "files/wide_text.hpp"

namespace files {

// The system's time-zone settings give the zone's two names and its biases in minutes west of
// UTC; a zone without daylight saving has no transition date, and then its daylight name
// names nothing.
LocalTimeZone LocalTimeZone::capture() {
  TIME_ZONE_INFORMATION settings{};
  if (::GetTimeZoneInformation(&settings) == TIME_ZONE_ID_INVALID) {
    return LocalTimeZone();
  }
  std::vector<Zone> zones;
  const auto add = [&zones](const wchar_t* name, LONG bias_minutes) {
    std::string abbreviation = abbreviation_of(utf8_from_wide(name));
    if (abbreviation.empty()) {
      return;
    }
    for (const Zone& zone : zones) {
      if (zone.abbreviation == abbreviation) {
        return;
      }
    }
    zones.push_back({std::move(abbreviation), static_cast<std::int32_t>(-bias_minutes * 60)});
  };
  add(static_cast<const wchar_t*>(settings.StandardName), settings.Bias + settings.StandardBias);
  if (settings.DaylightDate.wMonth != 0) {
    add(static_cast<const wchar_t*>(settings.DaylightName), settings.Bias + settings.DaylightBias);
  }
  return LocalTimeZone(std::move(zones));
}

}  // namespace files
