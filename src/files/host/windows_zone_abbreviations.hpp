#pragma once

#include <optional>
#include <string_view>

namespace files::host {

// The abbreviations dates use for a Windows time zone, which the system does not keep: it names
// its zones by key ("Pacific Standard Time", the same in every display language) and in words.
struct ZoneAbbreviations {
  std::string_view standard;
  std::string_view daylight;  // empty where the zone has no daylight-saving name of its own
};

// None for a zone whose abbreviations are not well established; dates that name it are then read
// as UTC, like any other unknown zone.
std::optional<ZoneAbbreviations> abbreviations_of_windows_zone(std::string_view key_name);

}  // namespace files::host
