#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "files/extension_table.hpp"
#include "files/host/host.hpp"
#include "files/mime_types.hpp"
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

TEST(ExtensionTable, HoldsTheBuiltInEntries) {
  const ExtensionTable table;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      // Found through the lower-case mapping.
      {".HTML", "text/html; charset=utf-8"},
      {".Png", "image/png"},
      {".csv", ""},
      {"", ""},
      {".", ""},
  };
  for (const auto& [extension, expected] : cases) {
    EXPECT_EQ(table.lookup(extension), expected) << extension;
  }
}

TEST(ExtensionTable, HostEntriesPassTheAcceptanceRulesInOrder) {
  const std::vector<HostContentType> host = {
      {".csv", "text/csv"},
      {".xml", "application/xml"},
      {".png", "image/png; broken"},  // invalid: the built-in entry stays
      {".bad", "not a type"},         // invalid: nothing is entered
      {".twice", "text/x-first"},
      {".twice", "application/x-second"},  // a later entry replaces an earlier one
      {".kept", "text/x-kept"},
      {".kept", "(invalid)"},  // and an invalid later one keeps it
      {".Csv2", "Text/CSV"},
  };
  const ExtensionTable table(host);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".csv", "text/csv; charset=utf-8"},
      {".CSV", "text/csv; charset=utf-8"},
      {".xml", "application/xml"},
      {".png", "image/png"},
      {".bad", ""},
      {".twice", "application/x-second"},
      {".kept", "text/x-kept; charset=utf-8"},
      {".Csv2", "Text/CSV"},
      {".csv2", "Text/CSV"},
  };
  for (const auto& [extension, expected] : cases) {
    EXPECT_EQ(table.lookup(extension), expected) << extension;
  }
}

TEST(ExtensionTable, ExactKeysWinOverTheLowerCaseMapping) {
  // The host entry replaces the lower-case key ".htm", but the exact key ".htm" still holds
  // the built-in type.
  const ExtensionTable table(std::vector<HostContentType>{{".HTM", "application/x-host"}});
  EXPECT_EQ(table.lookup(".htm"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".HTM"), "application/x-host");
  EXPECT_EQ(table.lookup(".Htm"), "application/x-host");
  EXPECT_EQ(table.lookup(".html"), "text/html; charset=utf-8");
}

TEST(ExtensionTable, LowerCasesOnlyAsciiLetters) {
  const ExtensionTable table(std::vector<HostContentType>{{".\xC3\x84Z", "application/x-a"}});
  EXPECT_EQ(table.lookup(".\xC3\x84Z"), "application/x-a");
  EXPECT_EQ(table.lookup(".\xC3\x84z"), "application/x-a");
  EXPECT_EQ(files::lower_case_extension(".\xC3\x84Z-Q_1"), ".\xC3\x84z-q_1");
}

TEST(ExtensionTable, LowerCasesExtensionsOfAnyLength) {
  for (const std::size_t length : {63, 64, 65, 200}) {
    const std::string upper = "." + std::string(length - 1, 'Q');
    const ExtensionTable table(std::vector<HostContentType>{{upper, "application/x-long"}});
    EXPECT_EQ(table.lookup("." + std::string(length - 1, 'q')), "application/x-long") << length;
  }
}

TEST(LazyExtensionTable, ConcurrentFirstLookupsSeeOneCompleteTable) {
  std::atomic<int> builds{0};
  files::LazyExtensionTable lazy([&builds] {
    ++builds;
    // Slow enough that the other threads arrive while the table is being built.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<HostContentType> host;
    host.reserve(200);
    for (int i = 0; i < 200; ++i) {
      host.push_back({".e" + std::to_string(i), "application/x-" + std::to_string(i)});
    }
    return host;
  });

  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<const ExtensionTable*> seen(kThreads);
  std::vector<std::string> last_entry(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const ExtensionTable& table = lazy.get();
      seen[t] = &table;
      last_entry[t] = std::string(table.lookup(".e199"));
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(builds.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(last_entry[t], "application/x-199");
  }
}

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

TEST(MimeTypes, ReadsAFileAndYieldsNothingWithoutOne) {
  const test_support::ScratchDir scratch;
  const auto path = scratch.write_file("mime.types", kMimeTypes);
  EXPECT_EQ(files::host::read_mime_types_file(path.string()), kParsed);
  EXPECT_TRUE(files::host::read_mime_types_file((scratch.path() / "missing").string()).empty());
}

TEST(MimeTypes, EntriesGoThroughTheAcceptanceRules) {
  const ExtensionTable table(files::parse_mime_types(kMimeTypes));
  EXPECT_EQ(table.lookup(".htm"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".h"), "text/x-c; charset=utf-8");
  EXPECT_EQ(table.lookup(".crlf"), "image/x-crlf");
  EXPECT_EQ(table.lookup(".last"), "application/x-last");
}

}  // namespace
