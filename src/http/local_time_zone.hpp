#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// A local time zone as its abbreviations ("CET", "CEST") and their offsets, so that a date
// written in the RFC 850 form with the zone's own name is read in that zone. A plain value: the
// files subsystem captures the host's zone (files::host::local_time_zone()).
class LocalTimeZone {
 public:
  struct Zone {
    std::string abbreviation;
    std::int32_t offset_seconds = 0;  // east of UTC
  };

  LocalTimeZone() = default;
  explicit LocalTimeZone(std::vector<Zone> zones) : zones_(std::move(zones)) {}

  // The offset of the zone named exactly `abbreviation`, if this zone has one.
  [[nodiscard]] std::optional<std::int32_t> offset_of(std::string_view abbreviation) const;

  [[nodiscard]] const std::vector<Zone>& zones() const { return zones_; }

 private:
  std::vector<Zone> zones_;
};

}  // namespace http
