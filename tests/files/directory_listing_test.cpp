#include "files/directory_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using files::DirEntry;

struct LinkCase {
  DirEntry entry;
  std::string target;
  std::string text;
};

// Names that a Windows file system refuses but a Linux one holds: each must still produce a
// link that a browser follows back to the same entry.
TEST(ListingLine, EncodesTheTargetAndEscapesTheText) {
  const std::vector<LinkCase> cases = {
      {{"what?.txt", false}, "what%3F.txt", "what?.txt"},
      {{"a:b", true}, "./a:b/", "a:b/"},
      {{"a b:c", false}, "./a%20b:c", "a b:c"},
      {{"*", false}, "*", "*"},
      {{"*", true}, "%2A/", "*/"},
      {{"**", false}, "%2A%2A", "**"},
      {{"<b>.txt", false}, "%3Cb%3E.txt", "&lt;b&gt;.txt"},
      {{"caf\xC3\xA9.txt", false}, "caf%C3%A9.txt", "caf\xC3\xA9.txt"},
      {{"100% done", true}, "100%25%20done/", "100% done/"},
      {{"Tom & Jerry's.txt", false}, "Tom%20&%20Jerry%27s.txt", "Tom &amp; Jerry&#39;s.txt"},
      {{"notes#1.txt", false}, "notes%231.txt", "notes#1.txt"},
      {{"say \"hi\"", false}, "say%20%22hi%22", "say &#34;hi&#34;"},
      {{"&amp;", false}, "&amp;", "&amp;amp;"},
      {{"x:", false}, "./x:", "x:"},
      {{":", true}, "./:/", ":/"},
      {{"plain", true}, "plain/", "plain/"},
      {{"mailto:x@y", false}, "./mailto:x@y", "mailto:x@y"},
      {{"line\nbreak", false}, "line%0Abreak", "line\nbreak"},
  };
  for (const auto& [entry, target, text] : cases) {
    const std::string display = files::listing_display_name(entry);
    EXPECT_EQ(files::listing_link_target(display), target) << entry.name;
    std::string line;
    files::append_listing_line(line, entry);
    std::string expected = "<a href=\"";
    expected.append(target).append("\">").append(text).append("</a>\n");
    EXPECT_EQ(line, expected) << entry.name;
  }
}

TEST(ListingLinkTarget, ColonRuleLooksOnlyBeforeTheFirstSlash) {
  // Directory display names hold exactly one "/", at the end; longer paths show the rule on
  // the encoded target itself.
  EXPECT_EQ(files::listing_link_target("a/b:c"), "a/b:c");
  EXPECT_EQ(files::listing_link_target("a:b/c"), "./a:b/c");
  EXPECT_EQ(files::listing_link_target("/a:b"), "/a:b");
}

std::vector<std::string> sorted_names(std::vector<DirEntry> entries) {
  files::sort_entries(entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) {
    names.push_back(files::listing_display_name(entry));
  }
  return names;
}

TEST(SortEntries, ComparesBareNamesAsUnsignedBytes) {
  // "a/" would sort after "a-b" ('/' is 0x2F, '-' is 0x2D); the bare name "a" is a prefix.
  EXPECT_EQ(sorted_names({{"a-b", false}, {"a", true}}), (std::vector<std::string>{"a/", "a-b"}));
  EXPECT_EQ(sorted_names({{"a.txt", false}, {"B.txt", false}}),
            (std::vector<std::string>{"B.txt", "a.txt"}));
  // Bytes from 0x80 up sort after ASCII, which a signed char comparison would get backwards.
  EXPECT_EQ(sorted_names({{"\xC3\xA9", false}, {"z", false}, {"~", false}, {"0", false}}),
            (std::vector<std::string>{"0", "z", "~", "\xC3\xA9"}));
  EXPECT_EQ(sorted_names({{"ab", false}, {"a", false}, {"abc", true}}),
            (std::vector<std::string>{"a", "ab", "abc/"}));
}

TEST(RenderListingPage, WorkedExampleAndEmptyDirectory) {
  std::vector<DirEntry> entries = {{"my file.txt", false},
                                   {"notes#1.txt", false},
                                   {"Tom & Jerry's.txt", false},
                                   {"100% done", true}};
  files::sort_entries(entries);
  EXPECT_EQ(files::render_listing_page(entries),
            "<pre>\n"
            "<a href=\"100%25%20done/\">100% done/</a>\n"
            "<a href=\"Tom%20&%20Jerry%27s.txt\">Tom &amp; Jerry&#39;s.txt</a>\n"
            "<a href=\"my%20file.txt\">my file.txt</a>\n"
            "<a href=\"notes%231.txt\">notes#1.txt</a>\n"
            "</pre>\n");
  EXPECT_EQ(files::render_listing_page({}), "<pre>\n</pre>\n");
}

}  // namespace
