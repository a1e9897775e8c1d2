#include "files/host/windows_zone_abbreviations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Windows zone keys are not abbreviations, and their capitals would mislead: the key of
// Central European time would spell CEST, which dates use for its daylight-saving half.
TEST(WindowsZoneKeys, MapToTheAbbreviationsDatesUse) {
  struct Case {
    std::string key;
    std::optional<std::pair<std::string, std::string>> abbreviations;
  };
  const std::vector<Case> cases = {
      {"Pacific Standard Time", {{"PST", "PDT"}}},
      {"Central European Standard Time", {{"CET", "CEST"}}},
      {"W. Europe Standard Time", {{"CET", "CEST"}}},
      {"GMT Standard Time", {{"GMT", "BST"}}},
      {"Tokyo Standard Time", {{"JST", ""}}},
      {"UTC", {{"UTC", ""}}},
      {"pacific standard time", std::nullopt},
      {"Mid-Atlantic Standard Time", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& entry : cases) {
    const auto found = files::host::abbreviations_of_windows_zone(entry.key);
    ASSERT_EQ(found.has_value(), entry.abbreviations.has_value()) << entry.key;
    if (found) {
      EXPECT_EQ(found->standard, entry.abbreviations->first) << entry.key;
      EXPECT_EQ(found->daylight, entry.abbreviations->second) << entry.key;
    }
  }
}

}  // namespace
