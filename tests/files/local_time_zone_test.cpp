/*
 * Checks how a Windows zone name is shortened: its capital letters are kept in order, so "Pacific
 * Daylight Time" gives "PDT", and a name without capitals gives an empty string.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/local_time_zone.hpp"

namespace {

TEST(WindowsZoneNames, TheirCapitalLettersAreTheAbbreviation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Pacific Standard Time", "PST"},
      {"Pacific Daylight Time", "PDT"},
      {"Eastern Standard Time", "EST"},
      {"UTC", "UTC"},
      {"", ""},
      {"zone without capitals", ""},
  };
  for (const auto& [name, abbreviation] : cases) {
    EXPECT_EQ(files::LocalTimeZone::abbreviation_of(name), abbreviation) << name;
  }
}

}  // namespace
