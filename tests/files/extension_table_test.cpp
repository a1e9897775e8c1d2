/*
 * Checks how a file name leads to a content type: the extension is cut from the name, then looked
 * up in a table of built-in entries that host entries may add to or replace. Most cases use tables
 * built from fixed entries, so the results do not depend on the machine. A lookup tries the
 * extension as spelled, then its lower-case form, and an empty result stands for no known type.
 * The lazily built table is also tested with several threads asking for it at once.
 */
#include "files/extension_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Valid host types starting with "text/" gain a charset, so "text/csv" comes back as "text/csv;
// charset=utf-8". "Text/CSV" comes back unchanged, which pins that prefix check as case-sensitive.
// "application/xml" replaces the built-in XML type and gets no charset.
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
  // ".htm" matches its exact key and stops there. ".Htm" has no exact key, so it is lowered to
  // ".htm" and finds the host's type in the lower-case mapping.
  EXPECT_EQ(table.lookup(".htm"), "text/html; charset=utf-8");
  EXPECT_EQ(table.lookup(".HTM"), "application/x-host");
  EXPECT_EQ(table.lookup(".Htm"), "application/x-host");
  EXPECT_EQ(table.lookup(".html"), "text/html; charset=utf-8");
}

// The bytes C3 84 are the UTF-8 form of a capital A with diaeresis. They must pass through
// unchanged while the Z beside them becomes z; lowering byte by byte beyond ASCII could corrupt
// the character.
TEST(ExtensionTable, LowerCasesOnlyAsciiLetters) {
  const ExtensionTable table(std::vector<HostContentType>{{".\xC3\x84Z", "application/x-a"}});
  EXPECT_EQ(table.lookup(".\xC3\x84Z"), "application/x-a");
  EXPECT_EQ(table.lookup(".\xC3\x84z"), "application/x-a");
  EXPECT_EQ(files::lower_case_extension(".\xC3\x84Z-Q_1"), ".\xC3\x84z-q_1");
}

TEST(ExtensionTable, LowerCasesExtensionsOfAnyLength) {
  for (const std::size_t length : {63, 64, 65, 200}) {
    // The length counts the full stop, so 64 means one full stop and 63 letters. The lengths lie
    // on both sides of 64 and well past it, so a limit on the lowered key near there would show as
    // a failed lookup.
    const std::string upper = "." + std::string(length - 1, 'Q');
    const ExtensionTable table(std::vector<HostContentType>{{upper, "application/x-long"}});
    EXPECT_EQ(table.lookup("." + std::string(length - 1, 'q')), "application/x-long") << length;
  }
}

TEST(LazyExtensionTable, ConcurrentFirstLookupsSeeOneCompleteTable) {
  // Declared before the table because the builder holds a reference to it, and locals are
  // destroyed in reverse order.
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
  // Releases the threads together, so that their first calls to get() overlap instead of running
  // one after another.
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
      // ".e199" is the last entry the builder adds, so finding it shows that the thread did not
      // get a half-filled table.
      last_entry[t] = std::string(table.lookup(".e199"));
    });
  }
  for (auto& thread : threads) {
    // Each thread writes only its own slot, so no lock is needed, and joining makes those writes
    // visible to the checks below.
    thread.join();
  }
  EXPECT_EQ(builds.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(last_entry[t], "application/x-199");
  }
}

// Both kinds of slash end the search for a full stop, so "dir.d/file" has no extension. A name
// ending in a full stop yields ".", for which the table holds no type.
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
