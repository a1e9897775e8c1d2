// Capturing the local time zone on Windows, from the system's time-zone settings.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/host/host.hpp"
#include "files/host/wide_text.hpp"
#include "files/host/windows_zone_abbreviations.hpp"

namespace files::host {

// The system's settings give the zone's key and its biases in minutes west of UTC; a zone
// without daylight saving (or with it switched off) has no transition date, and then its
// daylight name stands for nothing.
http::LocalTimeZone capture_local_time_zone() {
  DYNAMIC_TIME_ZONE_INFORMATION settings{};
  if (::GetDynamicTimeZoneInformation(&settings) == TIME_ZONE_ID_INVALID) {
    return http::LocalTimeZone();
  }
  const auto known = abbreviations_of_windows_zone(
      utf8_from_wide(static_cast<const wchar_t*>(settings.TimeZoneKeyName)));
  if (!known) {
    return http::LocalTimeZone();
  }
  const auto offset = [](LONG bias_minutes) {
    return static_cast<std::int32_t>(-bias_minutes * 60);
  };
  std::vector<http::LocalTimeZone::Zone> zones;
  zones.push_back({std::string(known->standard), offset(settings.Bias + settings.StandardBias)});
  const bool has_daylight_saving =
      settings.DaylightDate.wMonth != 0 && settings.DynamicDaylightTimeDisabled == FALSE;
  if (has_daylight_saving && !known->daylight.empty()) {
    zones.push_back({std::string(known->daylight), offset(settings.Bias + settings.DaylightBias)});
  }
  return http::LocalTimeZone(std::move(zones));
}

}  // namespace files::host
