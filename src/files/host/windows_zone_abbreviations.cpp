// The abbreviations of the Windows time zones that dates name in practice.

#include "files/host/windows_zone_abbreviations.hpp"

#include <array>
#include <utility>

namespace files::host {

namespace {

// One row of the table. An empty second abbreviation means the zone has no daylight name, and
// capture_local_time_zone then adds only the standard entry: Tokyo gives JST alone, while Eastern
// can give EST and EDT.
struct KnownZone {
  std::string_view key_name;
  ZoneAbbreviations abbreviations;
};

// The zones whose abbreviations appear in dates in practice. Several keys share abbreviations
// (Central European time goes by four keys); keys of zones without well-known abbreviations
// are left out rather than given invented ones.
constexpr std::array kKnownZones = {
    KnownZone{"UTC", {"UTC", ""}},
    KnownZone{"Greenwich Standard Time", {"GMT", ""}},
    KnownZone{"GMT Standard Time", {"GMT", "BST"}},
    KnownZone{"Hawaiian Standard Time", {"HST", ""}},
    KnownZone{"Alaskan Standard Time", {"AKST", "AKDT"}},
    KnownZone{"Pacific Standard Time", {"PST", "PDT"}},
    KnownZone{"Mountain Standard Time", {"MST", "MDT"}},
    KnownZone{"US Mountain Standard Time", {"MST", ""}},
    KnownZone{"Central Standard Time", {"CST", "CDT"}},
    KnownZone{"Eastern Standard Time", {"EST", "EDT"}},
    KnownZone{"US Eastern Standard Time", {"EST", "EDT"}},
    KnownZone{"Atlantic Standard Time", {"AST", "ADT"}},
    KnownZone{"Newfoundland Standard Time", {"NST", "NDT"}},
    KnownZone{"W. Europe Standard Time", {"CET", "CEST"}},
    KnownZone{"Central Europe Standard Time", {"CET", "CEST"}},
    KnownZone{"Central European Standard Time", {"CET", "CEST"}},
    KnownZone{"Romance Standard Time", {"CET", "CEST"}},
    KnownZone{"E. Europe Standard Time", {"EET", "EEST"}},
    KnownZone{"GTB Standard Time", {"EET", "EEST"}},
    KnownZone{"FLE Standard Time", {"EET", "EEST"}},
    KnownZone{"South Africa Standard Time", {"SAST", ""}},
    KnownZone{"Israel Standard Time", {"IST", "IDT"}},
    KnownZone{"Russian Standard Time", {"MSK", ""}},
    KnownZone{"India Standard Time", {"IST", ""}},
    KnownZone{"China Standard Time", {"CST", ""}},
    KnownZone{"Tokyo Standard Time", {"JST", ""}},
    KnownZone{"Korea Standard Time", {"KST", ""}},
    KnownZone{"W. Australia Standard Time", {"AWST", ""}},
    KnownZone{"AUS Central Standard Time", {"ACST", ""}},
    KnownZone{"Cen. Australia Standard Time", {"ACST", "ACDT"}},
    KnownZone{"E. Australia Standard Time", {"AEST", ""}},
    KnownZone{"AUS Eastern Standard Time", {"AEST", "AEDT"}},
    KnownZone{"Tasmania Standard Time", {"AEST", "AEDT"}},
    KnownZone{"New Zealand Standard Time", {"NZST", "NZDT"}},
};

}  // namespace

// The key must match a row exactly, including case and the dots in "W. Europe Standard Time".
std::optional<ZoneAbbreviations> abbreviations_of_windows_zone(std::string_view key_name) {
  for (const KnownZone& zone : kKnownZones) {
    if (zone.key_name == key_name) {
      return zone.abbreviations;
    }
  }
  // For an unlisted key the caller falls back to a default-constructed LocalTimeZone, so a new row
  // is all it takes to support another zone.
  return std::nullopt;
}

}  // namespace files::host
