#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The host's local time zone as its abbreviations ("CET", "CEST") and their offsets, so that a
// date written in the RFC 850 form with the host's own zone name is read in that zone.
class LocalTimeZone {
 public:
  struct Zone {
    std::string abbreviation;
    std::int32_t offset_seconds = 0;  // east of UTC
  };

  LocalTimeZone() = default;
  explicit LocalTimeZone(std::vector<Zone> zones) : zones_(std::move(zones)) {}

  // The zone host::capture_local_time_zone() reads at first use, then only read, so every thread
  // may call it.
  static const LocalTimeZone& host();

  // The offset of the zone named exactly `abbreviation`, if the host's zone has one.
  [[nodiscard]] std::optional<std::int32_t> offset_of(std::string_view abbreviation) const;

  [[nodiscard]] const std::vector<Zone>& zones() const { return zones_; }

 private:
  std::vector<Zone> zones_;
};

}  // namespace files
