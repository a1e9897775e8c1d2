#include "files/file_name_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Utf8Validity, AcceptsWellFormedTextAndRefusesEveryIllFormedShape) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii/with spaces", true},
      {"caf\xC3\xA9", true},        // U+00E9
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xED\x9F\xBF", true},       // U+D7FF, last before the surrogates
      {"\xEE\x80\x80", true},       // U+E000, first after them
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong in three bytes
      {"\xE0\x9F\xBF", false},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},  // lead byte beyond the range
      {"\xFF", false},
      {"\x80", false},   // continuation without a lead
      {"a\xC3", false},  // truncated at the end
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},  // continuation replaced by ASCII
      {"\xF0\x90\x80\x41", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(files::is_valid_utf8(text), valid) << testing::PrintToString(text);
  }
}

TEST(ReservedDeviceBase, MatchesTheDeviceNamesByBaseInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"con", true},      {"CON", true},       {"Prn", true},   {"aux", true},    {"NUL", true},
      {"COM1", true},     {"com9", true},      {"LPT1", true},  {"lpt9", true},   {"con.txt", true},
      {"COM1.log", true}, {"nul.", true},      {"COM0", false}, {"COM10", false}, {"LPT0", false},
      {"con2", false},    {"nul-file", false}, {"icon", false}, {"CONS", false},  {"COMA", false},
      {"", false},        {".con", false},     {"co", false},
  };
  for (const auto& [element, reserved] : cases) {
    EXPECT_EQ(files::has_reserved_device_base(element), reserved) << element;
  }
}

bool no_name_is_a_device(std::string_view /*element*/) { return false; }

TEST(FilePathRules, RefuseUnsafeElementsAndPassOrdinaryNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"/docs/a.txt", true},
      {"/my dir/caf\xC3\xA9.html", true},
      // A host that never resolves a name to a device: a reserved base with an extension is
      // an ordinary name.
      {"/con.txt", true},
      {"/docs/COM1.log", true},
      {"/COM0", true},
      {"/COM10", true},
      {"/con2", true},
      {"/nul-file", true},
      {"/con", false},
      {"/docs/NUL", false},
      {"/Com3", false},
      {"/lpt1/x.txt", false},  // any element, not only the last
      {"/a:b", false},
      {"/a\\b", false},
      {std::string("/a\0b", 4), false},
      {"/ok/\xC0\xAF", false},
      {"/\xED\xA0\x80", false},
  };
  for (const auto& [path, valid] : cases) {
    EXPECT_EQ(files::is_valid_file_path(path, no_name_is_a_device), valid)
        << testing::PrintToString(path);
  }
}

// Where the host resolves a device name with an extension to the device (Windows 10), that
// element is refused; the host is asked about no other element, since resolving every element
// of every request would cost a system call each.
std::vector<std::string>
    probed_elements;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

bool every_probed_name_is_a_device(std::string_view element) {
  probed_elements.emplace_back(element);
  return true;
}

TEST(FilePathRules, AskTheHostOnlyAboutDeviceNamesWithAnExtension) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/con.txt", false}, {"/docs/COM1.log", false}, {"/nul.", false},    {"/a.txt", true},
      {"/COM0.txt", true}, {"/con2.txt", true},       {"/icon.png", true}, {"/x/y", true},
      {"/con.d/a", false},
  };
  for (const auto& [path, valid] : cases) {
    EXPECT_EQ(files::is_valid_file_path(path, every_probed_name_is_a_device), valid) << path;
  }
  EXPECT_EQ(probed_elements, (std::vector<std::string>{"con.txt", "COM1.log", "nul.", "con.d"}));
}

}  // namespace
