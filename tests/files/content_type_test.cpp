#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/extension_table.hpp"

namespace {

TEST(ExtensionOf, TakesTheNameFromItsLastFullStop) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"archive.tar.gz", ".gz"},
      {"index.html", ".html"},
      {"index.HTML", ".HTML"},
      {"README", ""},
      {"trailing.", "."},
      {".hidden", ".hidden"},
      {"", ""},
      {"dir.d/file", ""},
      {"dir.d\\file", ""},
      {"dir/file.txt", ".txt"},
      {"a.b\\c.d", ".d"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(files::extension_of(name), expected) << name;
  }
}

// The process table also holds the host's entries, so only types that no sensible host source
// changes are checked here; the table's rules are tested on tables built from fixed entries.
TEST(LookupContentType, UsesTheProcessTable) {
  EXPECT_EQ(files::lookup_content_type(files::extension_of("index.HTML")),
            "text/html; charset=utf-8");
  EXPECT_EQ(files::lookup_content_type(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(files::lookup_content_type(files::extension_of("README")), "");
  EXPECT_EQ(files::lookup_content_type(".no-such-extension-here"), "");
}

}  // namespace
