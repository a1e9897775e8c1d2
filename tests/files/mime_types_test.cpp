/*
 * Checks how mime.types text becomes pairs of extension and media type, both from a string and
 * from a file, and what an extension table built from those pairs answers.
 */
#include "files/mime_types.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

#include "files/extension_table.hpp"
#include "files/host/host.hpp"
#include "support/scratch_dir.hpp"

namespace files {

// Lets failures show the pairs.
void PrintTo(const HostContentType& entry, std::ostream* out) {
  *out << entry.extension << " -> " << entry.media_type;
}

}  // namespace files

namespace {

using files::ExtensionTable;
using files::HostContentType;

// Covers the line forms in one text: tabs and runs of spaces as separators, a type without
// extensions, a CRLF ending and a last line without a newline. A # starts a comment only at the
// beginning of a field, so "text/x-hash#tag a#b" stays whole.
constexpr std::string_view kMimeTypes =
    "# media types\n"
    "\n"
    "text/html\t\thtml htm\n"
    "application/x-none\n"
    "   # an indented comment\n"
    "text/x-c  c  h # a trailing comment\n"
    "image/x-crlf crlf\r\n"
    "text/x-hash#tag a#b\n"
    "application/x-last last";

const std::vector<HostContentType> kParsed = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".c", "text/x-c"},
    {".h", "text/x-c"},
    {".crlf", "image/x-crlf"},
    {".a#b", "text/x-hash#tag"},
    {".last", "application/x-last"},
};

TEST(MimeTypes, ParsesLinesIntoPairsInFileOrder) {
  EXPECT_EQ(files::parse_mime_types(kMimeTypes), kParsed);
  EXPECT_TRUE(files::parse_mime_types("").empty());
}

// A missing file gives an empty list and not an error.
TEST(MimeTypes, ReadsAFileAndYieldsNothingWithoutOne) {
  const test_support::ScratchDir scratch;
  const auto path = scratch.write_file("mime.types", kMimeTypes);
  EXPECT_EQ(files::host::read_mime_types_file(path.string()), kParsed);
  EXPECT_TRUE(files::host::read_mime_types_file((scratch.path() / "missing").string()).empty());
}

// The parser leaves types as written; the charset on the text types appears only once the pairs
// are in the table.
TEST(MimeTypes, EntriesGoThroughTheAcceptanceRules) {
  const ExtensionTable table(files::parse_mime_types(kMimeTypes));
  EXPECT_EQ(table.lookup(".htm"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".h"), "text/x-c; charset=utf-8");
  EXPECT_EQ(table.lookup(".crlf"), "image/x-crlf");
  EXPECT_EQ(table.lookup(".last"), "application/x-last");
}

}  // namespace
