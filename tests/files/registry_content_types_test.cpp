#include "files/host/registry_content_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/extension_table.hpp"

namespace {

using files::HostContentType;

// A name counts when it starts with a dot and has something after it; further dots and non-ASCII
// bytes are allowed.
TEST(RegistryClasses, OnlyNamesLikeAnExtensionCount) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {".csv", true}, {".a", true},     {".tar.gz", true}, {".", false}, {"", false},
      {"csv", false}, {"CLSID", false}, {"x.csv", false},  {"*", false}, {".\xC3\xA9", true},
  };
  for (const auto& [name, counts] : cases) {
    EXPECT_EQ(files::host::is_extension_class_name(name), counts) << name;
  }
}

// The `s` suffix keeps the bytes after a NUL, which a plain literal would lose on becoming a
// string. The cut comes before the ".js" check, so "text/plain\0x" is ignored as well. ".JS" is
// not, as the name is compared by exact case.
TEST(RegistryClasses, ADeclaredTypeCountsUpToItsFirstNulAndPlainTextScriptsAreIgnored) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::pair<std::string, std::string>, std::optional<std::string>>>
      cases = {
          {{".csv", "text/csv"}, "text/csv"},
          {{".csv", "text/csv\0junk"s}, "text/csv"},
          {{".csv", "\0text/csv"s}, ""},
          {{".js", "text/plain"}, std::nullopt},
          {{".js", "text/plain; charset=utf-8"}, std::nullopt},
          {{".js", "text/plain\0x"s}, std::nullopt},
          // Only those two spellings: anything else for ".js" is taken as declared.
          {{".js", "Text/Plain"}, "Text/Plain"},
          {{".js", "text/plain;charset=utf-8"}, "text/plain;charset=utf-8"},
          {{".js", "application/javascript"}, "application/javascript"},
          {{".JS", "text/plain"}, "text/plain"},
          {{".jsx", "text/plain"}, "text/plain"},
      };
  for (const auto& [input, expected] : cases) {
    const auto& [name, value] = input;
    const auto declared = files::host::declared_content_type(name, value);
    if (!expected) {
      EXPECT_FALSE(declared) << name << " " << testing::PrintToString(value);
      continue;
    }
    ASSERT_TRUE(declared) << name << " " << testing::PrintToString(value);
    EXPECT_EQ(*declared, (HostContentType{name, *expected}));
  }
}

TEST(RegistryClasses, DeclaredTypesPassTheAcceptanceRulesOfTheExtensionTable) {
  // The registry's pairs enter the table like any host's: text types gain the UTF-8 charset,
  // others are kept as written, and an ignored ".js" leaves the built-in type.
  std::vector<HostContentType> entries;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {".csv", "text/csv"}, {".tsv", "Text/TSV"}, {".js", "text/plain"}}) {
    // The rejected ".js" adds nothing, so the table is built from two entries.
    if (auto declared = files::host::declared_content_type(name, value)) {
      entries.push_back(std::move(*declared));
    }
  }
  const files::ExtensionTable table(entries);
  EXPECT_EQ(table.lookup(".csv"), "text/csv; charset=utf-8");
  // The capitals in "Text/TSV" keep it from being treated as a text type, so no charset is added.
  EXPECT_EQ(table.lookup(".tsv"), "Text/TSV");
  EXPECT_EQ(table.lookup(".js"), "text/javascript; charset=utf-8");
}

}  // namespace
