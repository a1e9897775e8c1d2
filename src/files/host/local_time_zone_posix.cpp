// Capturing the local time zone on POSIX, from localtime_r and tzname.

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/host/host.hpp"
#include "http/timestamp.hpp"

namespace files::host {

namespace {

void remember(std::vector<http::LocalTimeZone::Zone>& zones, std::string_view name,
              std::int32_t offset) {
  for (const auto& zone : zones) {
    if (zone.abbreviation == name) {
      return;
    }
  }
  zones.push_back({std::string(name), offset});
}

}  // namespace

// tzname names the standard and the daylight-saving abbreviation of the zone but not the
// daylight offset, and `timezone` gives only the standard one. The offset of each name is
// therefore taken from what localtime_r reports at instants spread over the current year (the
// 1st and 15th of every month and the present moment): the first instant that shows a name gives
// that name's offset, so odd rules (Lord Howe's half-hour daylight saving, say) come out right. A
// name the current year never shows (a zone that dropped daylight saving long ago) falls back to
// the standard offset, plus one hour for the daylight name.
http::LocalTimeZone capture_local_time_zone() {
  tzset();  // NOLINT(concurrency-mt-unsafe): the server captures once, via local_time_zone()
  const std::string standard_name = tzname[0];  // NOLINT(concurrency-mt-unsafe)
  const std::string daylight_name = tzname[1];  // NOLINT(concurrency-mt-unsafe)

  std::vector<http::LocalTimeZone::Zone> found;
  const auto note = [&](std::time_t instant) {
    std::tm local{};
    if (localtime_r(&instant, &local) == nullptr || local.tm_zone == nullptr) {
      return;
    }
    const std::string_view name = local.tm_zone;
    if (name == standard_name || name == daylight_name) {
      remember(found, name, static_cast<std::int32_t>(local.tm_gmtoff));
    }
  };

  const std::time_t present = std::time(nullptr);
  note(present);
  const std::int64_t days = static_cast<std::int64_t>(present) / 86400;
  const std::int64_t year = http::civil_from_days(days).year;
  for (unsigned month = 1; month <= 12; ++month) {
    for (unsigned day : {1U, 15U}) {
      note(static_cast<std::time_t>(http::days_from_civil(year, month, day) * 86400 + 43200));
    }
  }

  const auto standard_offset = static_cast<std::int32_t>(-timezone);
  if (!standard_name.empty()) {
    remember(found, standard_name, standard_offset);
  }
  if (!daylight_name.empty()) {
    remember(found, daylight_name, standard_offset + 3600);
  }
  return http::LocalTimeZone(std::move(found));
}

}  // namespace files::host
