/*
 * Runs the Windows host layer against the live system and checks its pure mappings on fixed
 * values. Error codes, file attributes, file times and device names go in as plain values, while
 * the file tests build a small tree in a scratch directory and open, examine, read or enumerate it
 * through UTF-8 paths. A failed call is judged by its failure class, and in places by its text.
 * The registry test writes its own extension classes, so it needs write access to the classes
 * root, and scope guards remove them again.
 */
#include "files/host/host.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_name_rules.hpp"
#include "files/file_service.hpp"
#include "files/host/file_windows.hpp"
#include "files/mime_types.hpp"
#include "files/random_boundary.hpp"
#include "read_whole_file.hpp"
#include "support/scratch_dir.hpp"

namespace {

using files::host::FailureClass;
using files::host::File;

using test_support::ScratchDir;

// On Windows path.string() converts to the active code page, which can lose characters. u8string()
// gives UTF-8 whatever the code page is, and its char8_t units are then copied one by one into a
// plain std::string, the form the host calls take here.
std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// ERROR_BAD_NETPATH comes only from network shares, which no test machine offers, so the
// classes are checked on the codes themselves, and once through a failure as open builds it.
TEST(WindowsErrorClasses, FollowTheSystemErrorCodes) {
  // Only a missing name and a refused access have classes of their own; the remaining codes here
  // fall to other. ERROR_BAD_NETPATH (the server is not found) counts as not_found, while the
  // similar ERROR_BAD_NET_NAME (the share is not found) does not.
  const std::vector<std::pair<int, FailureClass>> cases = {
      {ERROR_FILE_NOT_FOUND, FailureClass::not_found},
      {ERROR_PATH_NOT_FOUND, FailureClass::not_found},
      {ERROR_BAD_NETPATH, FailureClass::not_found},
      {ERROR_ACCESS_DENIED, FailureClass::permission},
      {ERROR_SHARING_VIOLATION, FailureClass::other},
      {ERROR_INVALID_NAME, FailureClass::other},
      {ERROR_DIRECTORY, FailureClass::other},
      {ERROR_BAD_NET_NAME, FailureClass::other},
      {ERROR_CANT_ACCESS_FILE, FailureClass::other},
      {ERROR_INVALID_HANDLE, FailureClass::other},
  };
  for (const auto& [error, kind] : cases) {
    EXPECT_EQ(files::host::classify_error(error), kind) << error;
  }
  // The text is the operation, the path and the system's message, as in "open public\x: ...".
  // Windows message texts usually end in a line break, so the check for a newline makes sure that
  // none is carried into the failure text.
  const auto failure = files::host::Failure::of_error("open", "public\\x", ERROR_BAD_NETPATH);
  EXPECT_EQ(failure.kind, FailureClass::not_found);
  EXPECT_TRUE(failure.text().starts_with("open public\\x: ")) << failure.text();
  EXPECT_EQ(failure.text().find('\n'), std::string::npos) << failure.text();
}

// An entry counts as a directory when it has the directory attribute and is not a link. The tag
// decides that only when the reparse attribute is set: kDir | kReparse with the symlink tag gives
// false, but kDir alone with the same tag gives true. A symlink without the directory attribute is
// false on both grounds.
TEST(WindowsEnumeration, LinksAndJunctionsAreNotListedAsDirectories) {
  constexpr std::uint32_t kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr std::uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  struct Case {
    std::uint32_t attributes;
    std::uint32_t tag;
    bool directory;
  };
  const std::vector<Case> cases = {
      {kDir, 0, true},
      {kDir | FILE_ATTRIBUTE_READONLY, 0, true},
      {kDir | kReparse, IO_REPARSE_TAG_SYMLINK, false},
      {kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, false},
      // Other reparse points (deduplicated or cloud-backed folders) are directories still.
      {kDir | kReparse, IO_REPARSE_TAG_DEDUP, true},
      // Without the reparse attribute the tag field means nothing.
      {kDir, IO_REPARSE_TAG_SYMLINK, true},
      {FILE_ATTRIBUTE_NORMAL, 0, false},
      {FILE_ATTRIBUTE_ARCHIVE | kReparse, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(files::host::lists_as_directory(entry.attributes, entry.tag), entry.directory)
        << entry.attributes << " " << entry.tag;
  }
}

// A file time counts steps of 100 ns from 1601, and kUnixEpoch is 1970 on that scale. The added
// 17'000'000'001'234'567 steps divide by 10'000'000 into 1'700'000'000 seconds, and the remaining
// 1'234'567 steps are 123'456'700 ns. One step after 1601 lies before 1970, so the seconds are
// negative while the nanoseconds still count forward as 100. Exactly 0 is reserved for "no time"
// and must not turn into a date in 1601.
TEST(WindowsFileTimes, CountFromSixteenOhOneAndZeroMeansNone) {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000;
  EXPECT_EQ(files::host::timestamp_of_file_time(0), http::kZeroTime);
  EXPECT_EQ(files::host::timestamp_of_file_time(kUnixEpoch), (http::Timestamp{0, 0}));
  EXPECT_EQ(files::host::timestamp_of_file_time(kUnixEpoch + 17'000'000'001'234'567),
            (http::Timestamp{1'700'000'000, 123'456'700}));
  EXPECT_EQ(files::host::timestamp_of_file_time(1), (http::Timestamp{-11'644'473'600, 100}));
}

// The name holds a two-byte UTF-8 character and an upper-case extension. examine() has to report
// it with the same bytes and the same case, so neither the conversion to wide characters and back
// nor any case folding may change it.
TEST(WindowsHostFile, OpensExaminesAndReadsFilesWithNamesBeyondAscii) {
  const ScratchDir root;
  const auto path = root.write_file("docs/Caf\xC3\xA9.TXT", "0123456789");
  auto opened = File::open(utf8_path(path));
  ASSERT_TRUE(opened) << opened.error().text();
  const auto info = opened->examine();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->is_directory);
  EXPECT_EQ(info->size, 10);
  EXPECT_EQ(info->name, "Caf\xC3\xA9.TXT");
  EXPECT_TRUE(http::is_usable_modification_time(info->modified));

  EXPECT_EQ(file_serving_test::read_whole_file(*opened), "0123456789");
  // The offset is given with the call, so the whole-file read before it does not matter. From
  // offset 7 of 10 bytes only 3 remain, and the 8-byte buffer comes back partly filled with a
  // count of 3, not as an error.
  std::array<char, 8> buffer{};
  const auto at_seven = opened->read_at(buffer, 7);
  ASSERT_TRUE(at_seven);
  EXPECT_EQ(std::string_view(buffer.data(), *at_seven), "789");

  // Windows hands out a handle to a directory only when the open asks for it with a special flag,
  // so this shows that File::open covers directories as well as files.
  auto directory = File::open(utf8_path(root.path() / "docs"));
  ASSERT_TRUE(directory) << directory.error().text();
  EXPECT_TRUE(directory->examine()->is_directory);
}

// Windows reports a missing last element and a missing parent directory with different codes,
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND. Both have to end as not_found, so callers need
// not know which part of the path was absent.
TEST(WindowsHostFile, FailuresCarryTheirClass) {
  const ScratchDir root;
  const auto file = root.write_file("a.txt", "x");
  const auto missing = File::open(utf8_path(root.path() / "nope.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FailureClass::not_found) << missing.error().text();
  const auto missing_dir = File::open(utf8_path(root.path() / "nodir" / "a.txt"));
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind, FailureClass::not_found) << missing_dir.error().text();

  EXPECT_EQ(files::host::examine_path(utf8_path(root.path())).value(),
            files::host::PathKind::directory);
  EXPECT_EQ(files::host::examine_path(utf8_path(file)).value(),
            files::host::PathKind::not_directory);
  const auto gone = files::host::examine_path(utf8_path(root.path() / "nope"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, FailureClass::not_found);
}

TEST(WindowsHostFile, EnumeratesEveryEntryButTheDotsAndFailsOnAFileWithTheReaddirText) {
  const ScratchDir root;
  root.write_file("d/b.txt", "b");
  root.write_file("d/\xE6\x97\xA5\xE6\x9C\xAC.txt", "j");
  root.make_dir("d/sub");
  auto directory = File::open(utf8_path(root.path() / "d"));
  ASSERT_TRUE(directory) << directory.error().text();
  auto entries = directory->read_directory();
  ASSERT_TRUE(entries) << entries.error().text();
  // The pairs are sorted before comparing, so the test does not depend on the order in which the
  // file system lists them. std::string compares its characters as unsigned, which puts the name
  // starting with byte 0xE6 after the ASCII names.
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& entry : *entries) {
    seen.emplace_back(entry.name, entry.is_directory);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"b.txt", false}, {"sub", true}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", false}}));

  // Opening a plain file succeeds, and only the enumeration fails. The text starts with "readdir"
  // and the path exactly as it was given to open.
  const auto file_path = utf8_path(root.write_file("plain.txt", "x"));
  auto file = File::open(file_path);
  ASSERT_TRUE(file);
  const auto failed = file->read_directory();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("readdir " + file_path + ": "))
      << failed.error().text();
}

// The request path uses forward slashes, and each becomes a backslash behind the root, so
// "/docs/a.txt" opens root\docs\a.txt. Going on through a file, as in "/docs/a.txt/x", is reported
// as not_found and not as other.
TEST(WindowsHostFile, OpenBelowRootJoinsWithBackslashesAndWalksThroughFiles) {
  const ScratchDir root;
  root.write_file("docs/a.txt", "abc");
  const std::string document_root = utf8_path(root.path());
  auto opened = files::open_below_root(document_root, "/docs/a.txt");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->path(), document_root + "\\docs\\a.txt");
  const auto through_file = files::open_below_root(document_root, "/docs/a.txt/x");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().kind, FailureClass::not_found);
}

// A file another program holds open without sharing exists but cannot be opened: the code is
// neither "not found" nor "access denied", and the walk along the path then finds a file where
// the name ends, which answers 404.
TEST(WindowsHostFile, AFileHeldWithoutSharingIsOtherAndThenNotFoundAfterTheWalk) {
  const ScratchDir root;
  const auto path = root.write_file("locked.txt", "x");
  // Share mode 0 makes other opens of the file fail with a sharing violation for as long as this
  // handle is open. Both attempts therefore run before CloseHandle, and their results are checked
  // after it, so that a failed assertion cannot leave the file locked.
  HANDLE holder = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const auto direct = File::open(utf8_path(path));
  const auto below_root = files::open_below_root(utf8_path(root.path()), "/locked.txt");
  ::CloseHandle(holder);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, FailureClass::other) << direct.error().text();
  ASSERT_FALSE(below_root);
  EXPECT_EQ(below_root.error().kind, FailureClass::not_found) << below_root.error().text();
}

// Windows 10 resolves a device name with an extension to the device; the rule is the host's,
// so it is asked, and names that only look alike stay ordinary.
TEST(WindowsDeviceNames, TheHostResolvesDeviceNamesWithAnExtension) {
  // Case does not matter, and the whole part before the dot has to be a device name: "con" and
  // "com1" match, but "con2" and "icon" do not. COM0 is expected to be an ordinary name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"con.txt", true},   {"NUL.log", true},   {"com1.x", true},    {"a.txt", false},
      {"con2.txt", false}, {"icon.png", false}, {"COM0.log", false},
  };
  for (const auto& [element, device] : cases) {
    EXPECT_EQ(files::host::resolves_to_device(element), device) << element;
  }
  // Path validation has to agree with the host's answer for an element deeper in the path, not
  // just for a bare name.
  EXPECT_FALSE(files::is_valid_file_path("/docs/con.txt"));
  EXPECT_TRUE(files::is_valid_file_path("/docs/con2.txt"));
}

// Two equal fills of 30 random bytes are practically impossible, so equality would mean that the
// buffers were left zeroed or that the same bytes were handed out twice.
TEST(WindowsRandomSource, FillsWithFreshBytes) {
  std::array<std::byte, 30> first{};
  std::array<std::byte, 30> second{};
  ASSERT_TRUE(files::host::random_fill(first));
  ASSERT_TRUE(files::host::random_fill(second));
  EXPECT_NE(first, second);
}

// Test classes are added to the classes root for the length of one test and removed again.
class ScopedClass {
 public:
  // The size counts bytes, not characters. With sizeof on a wide array it includes the terminating
  // null, which a stored string value is meant to have. The name is kept as a bare pointer and
  // used again in the destructor, so it must outlive the object, as a string literal does.
  ScopedClass(const wchar_t* name, DWORD type, const void* data, DWORD size) : name_(name) {
    HKEY key = nullptr;
    created_ = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                 nullptr) == ERROR_SUCCESS;
    if (created_) {
      ::RegSetValueExW(key, L"Content Type", 0, type, static_cast<const BYTE*>(data), size);
      ::RegCloseKey(key);
    }
  }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;
  // Deletes the class only when the constructor got its key. This also runs when an ASSERT leaves
  // the test early, so no test class stays behind in the registry.
  ~ScopedClass() {
    if (created_) {
      ::RegDeleteKeyW(HKEY_CLASSES_ROOT, name_);
    }
  }
  [[nodiscard]] bool created() const { return created_; }

 private:
  const wchar_t* name_;
  bool created_ = false;
};

// "As stored" means that %TYPE% in the REG_EXPAND_SZ value is not expanded. The text ends at its
// first null, so "image/x-ss\0junk" reads as "image/x-ss". The REG_DWORD value and the class whose
// name has no leading dot yield no entry, which leaves three of the five classes.
TEST(WindowsRegistry, ReadsStringContentTypesOfExtensionClassesAsStored) {
  static constexpr wchar_t kCsv[] = L"text/x-ss-test";
  static constexpr wchar_t kExpand[] = L"%TYPE%/x";
  static constexpr wchar_t kWithNul[] = L"image/x-ss\0junk";
  const DWORD number = 7;
  // ScopedClass can be neither copied nor moved, so the vector holds pointers. Building it in a
  // lambda lets the finished vector be const.
  const std::vector<std::unique_ptr<ScopedClass>> classes = [&] {
    std::vector<std::unique_ptr<ScopedClass>> made;
    made.push_back(std::make_unique<ScopedClass>(L".ss-test-sz", REG_SZ, kCsv, sizeof kCsv));
    made.push_back(
        std::make_unique<ScopedClass>(L".ss-test-expand", REG_EXPAND_SZ, kExpand, sizeof kExpand));
    made.push_back(
        std::make_unique<ScopedClass>(L".ss-test-nul", REG_SZ, kWithNul, sizeof kWithNul));
    made.push_back(
        std::make_unique<ScopedClass>(L".ss-test-dword", REG_DWORD, &number, sizeof number));
    made.push_back(std::make_unique<ScopedClass>(L"ss-test-nodot", REG_SZ, kCsv, sizeof kCsv));
    return made;
  }();
  for (const auto& made : classes) {
    ASSERT_TRUE(made->created());
  }

  // The registry also holds the machine's own classes, so only the test's entries are kept. The
  // prefix without a dot is let through on purpose: if "ss-test-nodot" were ever returned, it
  // would show up here and fail the comparison.
  std::vector<files::HostContentType> ours;
  for (auto& entry : files::host::read_content_types()) {
    if (entry.extension.starts_with(".ss-test") || entry.extension.starts_with("ss-test")) {
      ours.push_back(std::move(entry));
    }
  }
  std::sort(ours.begin(), ours.end(),
            [](const auto& a, const auto& b) { return a.extension < b.extension; });
  EXPECT_EQ(ours, (std::vector<files::HostContentType>{{".ss-test-expand", "%TYPE%/x"},
                                                       {".ss-test-nul", "image/x-ss"},
                                                       {".ss-test-sz", "text/x-ss-test"}}));
}

}  // namespace
