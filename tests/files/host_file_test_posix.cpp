/*
 * Exercises the POSIX side of the host layer against real files in scratch directories. A File is
 * opened from a path, then examined, read or enumerated through its descriptor, and failures carry
 * a class and a text naming the operation. The last tests work on strings alone: they take a mount
 * table as text and find the places where opening a file may wait on a network or FUSE file
 * system.
 */
#include "files/host/host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "read_whole_file.hpp"
#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

using files::host::FailureClass;
using files::host::File;

// Returns void because the fatal assertion requires it; a failure there ends this helper but not
// the calling test.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  // The first element is the access time, which UTIME_OMIT leaves as it is; only the second, the
  // modification time, is set.
  const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT},
                                         timespec{static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0) << path;
}

// Both ways for a path to lead nowhere, a missing entry and a file used as a directory, share one
// class. The remaining errors listed fall to "other" instead of being taken for a missing file.
TEST(ErrorClasses, FollowTheHostErrorNumbers) {
  const std::vector<std::pair<int, FailureClass>> cases = {
      {ENOENT, FailureClass::not_found},  {ENOTDIR, FailureClass::not_found},
      {EACCES, FailureClass::permission}, {EPERM, FailureClass::permission},
      {ELOOP, FailureClass::other},       {ENAMETOOLONG, FailureClass::other},
      {EIO, FailureClass::other},         {ENXIO, FailureClass::other},
  };
  for (const auto& [error, kind] : cases) {
    EXPECT_EQ(files::host::classify_error(error), kind) << error;
  }
}

TEST(HostFile, ExaminesAnOpenFileWithNanosecondTimeAndTheRequestedName) {
  const test_support::ScratchDir root;
  const auto path = root.write_file("docs/Notes.TXT", "0123456789");
  set_mtime(path, 1700000000, 123456789);

  auto opened = File::open(path.string());
  ASSERT_TRUE(opened) << opened.error().text();
  const auto info = opened->examine();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->is_directory);
  EXPECT_EQ(info->size, 10);
  // The nanoseconds are not zero, so a time cut down to whole seconds would fail here.
  EXPECT_EQ(info->modified, (http::Timestamp{1700000000, 123456789}));
  EXPECT_EQ(info->name, "Notes.TXT");
}

// Directories go through the same open call as files, and the caller learns the kind only from
// examine(). For a link the size is the target's, 3 bytes for "abc", while the name stays that of
// the link.
TEST(HostFile, OpensDirectoriesAlikeAndFollowsSymbolicLinks) {
  const test_support::ScratchDir root;
  root.make_dir("docs");
  root.write_file("target.txt", "abc");
  std::filesystem::create_symlink(root.path() / "target.txt", root.path() / "link.txt");

  auto directory = File::open((root.path() / "docs").string());
  ASSERT_TRUE(directory) << directory.error().text();
  const auto dir_info = directory->examine();
  ASSERT_TRUE(dir_info);
  EXPECT_TRUE(dir_info->is_directory);
  EXPECT_EQ(dir_info->name, "docs");

  auto link = File::open((root.path() / "link.txt").string());
  ASSERT_TRUE(link) << link.error().text();
  const auto link_info = link->examine();
  ASSERT_TRUE(link_info);
  EXPECT_EQ(link_info->size, 3);
  EXPECT_EQ(link_info->name, "link.txt");  // the name as opened, not the link's target
}

TEST(HostFile, OpenFailuresCarryTheirClassAndTheOperationText) {
  const test_support::ScratchDir root;
  root.write_file("file.txt", "x");
  // A link to its own name, which gives the ELOOP case below.
  std::filesystem::create_symlink("loop", root.path() / "loop");

  struct Case {
    std::string relative;
    FailureClass kind;
  };
  const std::vector<Case> cases = {
      {"missing.txt", FailureClass::not_found},
      {"missing-dir/x", FailureClass::not_found},
      {"file.txt/x", FailureClass::not_found},  // ENOTDIR
      {"loop", FailureClass::other},            // ELOOP
      {std::string(300, 'n'), FailureClass::other},
  };
  for (const auto& c : cases) {
    const std::string path = (root.path() / c.relative).string();
    const auto opened = File::open(path);
    ASSERT_FALSE(opened) << c.relative;
    EXPECT_EQ(opened.error().kind, c.kind) << c.relative;
    // Only the start of the text is compared, since the rest is the system's wording for each
    // error.
    EXPECT_TRUE(opened.error().text().starts_with("open " + path + ": ")) << opened.error().text();
  }
}

TEST(HostFile, AFileWithoutReadPermissionIsAPermissionFailure) {
  const test_support::ScratchDir root;
  // Lets another user pass through the directory, so that the failure comes from the file's mode.
  std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  const auto path = root.write_file("secret.txt", "x").string();
  std::filesystem::permissions(path, std::filesystem::perms::none);

  // The outcome is turned into a string because that is what the helper hands back from the child.
  const auto outcome = test_support::run_unprivileged([&path] {
    const auto opened = File::open(path);
    if (opened) {
      return std::string("opened");
    }
    return std::string(opened.error().kind == FailureClass::permission ? "permission" : "other");
  });
  if (!outcome) {
    GTEST_SKIP() << "could not run the open without the right to override file permissions";
  }
  EXPECT_EQ(*outcome, "permission");
}

// The order of the reads matters. The positioned reads come first, so the whole-file read can
// return the full text only if they left the read position at the start. "world" begins at offset
// 7, after the seven bytes of "hello, ".
TEST(HostFile, ReadsInOrderAndAtAPositionWithoutMovingTheReadPosition) {
  const test_support::ScratchDir root;
  const auto path = root.write_file("a.bin", "hello, world").string();
  auto opened = File::open(path);
  ASSERT_TRUE(opened);
  File& file = *opened;

  std::array<char, 16> buffer{};
  const auto at_seven = file.read_at(buffer, 7);
  ASSERT_TRUE(at_seven);
  EXPECT_EQ(std::string_view(buffer.data(), *at_seven), "world");
  // A position past the end is not a failure: it succeeds with zero bytes, unlike the negative
  // position tried last.
  const auto past_the_end = file.read_at(buffer, 100);
  ASSERT_TRUE(past_the_end);
  EXPECT_EQ(*past_the_end, 0U);
  EXPECT_EQ(file_serving_test::read_whole_file(file), "hello, world");

  const auto before_the_start = file.read_at(buffer, -1);
  ASSERT_FALSE(before_the_start);
  EXPECT_EQ(before_the_start.error(), files::host::ReadAtFailure::other);
}

// Opening the directory succeeds; the failure appears only when its bytes are read.
TEST(HostFile, ReadingADirectoryFails) {
  const test_support::ScratchDir root;
  auto opened = File::open(root.path().string());
  ASSERT_TRUE(opened);
  std::array<char, 16> buffer{};
  const auto got = opened->read(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureClass::other);  // EISDIR
}

TEST(HostFile, ClosesItsDescriptorWhenDestroyedAndNotBeforeWhenMoved) {
  const test_support::ScratchDir root;
  const auto path = root.write_file("a.txt", "x").string();
  int fd = -1;
  {
    auto opened = File::open(path);
    ASSERT_TRUE(opened);
    // The emptied source stays alive until the end of the block, so the checks inside it show that
    // the moved-to object keeps the descriptor open.
    File moved = std::move(opened).value();
    fd = moved.native_handle();
    ASSERT_GE(fd, 0);
    // Must come before the flag test: a failed call returns -1, which has all bits set and would
    // make that test pass.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  // Cleared so that EBADF below can only come from the call that follows. The descriptor's number
  // is still known here, although the object that owned it is gone.
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(HostFile, EnumeratesEveryEntryButTheDotsWithDirectoryKinds) {
  const test_support::ScratchDir root;
  root.write_file("a.txt", "x");
  root.make_dir("sub");
  const std::string raw_name = "caf\xE9";  // not UTF-8: passed on as the bytes it is
  root.write_file(raw_name, "y");
  // The entry's kind describes the link itself, so a link to a directory is expected as not a
  // directory.
  std::filesystem::create_symlink(root.path() / "sub", root.path() / "link-to-sub");

  auto opened = File::open(root.path().string());
  ASSERT_TRUE(opened);
  std::array<char, 1> scratch{};
  (void)opened->read(scratch);  // whatever the handle did before, enumeration starts afresh
  auto entries = opened->read_directory();
  ASSERT_TRUE(entries) << entries.error().text();
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& entry : *entries) {
    seen.emplace_back(entry.name, entry.is_directory);
  }
  // A directory yields its entries in no fixed order, so they are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"a.txt", false}, {raw_name, false}, {"link-to-sub", false}, {"sub", true}};
  EXPECT_EQ(seen, expected);

  // The handle stays usable after the enumeration.
  const auto again = opened->read_directory();
  ASSERT_TRUE(again);
  // The second enumeration must find all 4 entries again; one that carried on from the end of the
  // first would find none.
  EXPECT_EQ(again->size(), 4U);
  EXPECT_TRUE(opened->examine());
}

// A regular file opens normally and fails only on enumeration. The text joins the operation, the
// path as opened and the system's wording for ENOTDIR.
TEST(HostFile, EnumeratingAFileFailsWithTheReaddirText) {
  const test_support::ScratchDir root;
  const auto path = root.write_file("a.txt", "x").string();
  auto opened = File::open(path);
  ASSERT_TRUE(opened);
  const auto entries = opened->read_directory();
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().text(), "readdir " + path + ": Not a directory");
}

// Trailing slashes are dropped first, so "a//" gives "a". A path made only of slashes gives "/"
// and not an empty name; the empty path stays empty.
TEST(LastElementOfPath, IsTheNameAfterTheLastSeparatorWithTrailingOnesIgnored) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"./public/1k.bin", "1k.bin"},
      {"./public/dir/", "dir"},
      {"a//", "a"},
      {"name", "name"},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(files::host::last_element_of_path(path), name) << path;
  }
}

TEST(ExaminePath, TellsDirectoriesFromOtherObjectsAndFailsForMissingOnes) {
  const test_support::ScratchDir root;
  const auto file = root.write_file("a.txt", "x").string();
  // Calling value() on a failed result throws, so an unexpected failure still fails the test.
  EXPECT_EQ(files::host::examine_path(root.path().string()).value(),
            files::host::PathKind::directory);
  EXPECT_EQ(files::host::examine_path(file).value(), files::host::PathKind::not_directory);
  const auto missing = files::host::examine_path((root.path() / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FailureClass::not_found);
}

// One mount-table line of the kernel's format: a mount point (escaped as the table escapes it)
// and a file system type, with optional tags between.
std::string mount_line(int id, std::string_view point, std::string_view type,
                       std::string_view tags = "shared:1") {
  // With 21, "/proc" and "proc" this gives "21 1 0:21 / /proc rw,relatime shared:1 - proc source
  // rw". Empty tags leave two spaces before the dash, so the reader must find the dash without
  // counting on a fixed number of fields.
  return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + std::string(point) +
         " rw,relatime " + std::string(tags) + " - " + std::string(type) + " source rw\n";
}

// The root takes its kind from the deepest mount that holds it, and from the later line when two
// share a mount point. An ext4 mount at "/srv/site" therefore hides an nfs mount at "/srv", while
// a ceph line after an ext4 line at the same point wins.
TEST(WaitingOpens, AreFoundForTheRootAndBelowItFromTheMountTable) {
  struct Case {
    const char* what;
    std::string table;
    const char* root;
    bool everywhere;
    std::vector<std::string> below;
  };
  const std::string base = mount_line(20, "/", "ext4");
  // Mount points below the root are reported relative to it: "/srv/site/a/nfs" under "/srv/site"
  // becomes "/a/nfs". The prefix must end at a slash, so "/srv/site2" is not below "/srv/site".
  // The table writes a space, tab and backslash as octal 040, 011 and 134, and these are decoded
  // before the comparison.
  const std::vector<Case> cases{
      {"a local tree", base + mount_line(21, "/proc", "proc"), "/srv/site", false, {}},
      {"FUSE and NFS mounts below the root",
       base + mount_line(21, "/srv/site/held", "fuse.sshfs", "") +
           mount_line(22, "/srv/site/a/nfs", "nfs4", "master:3 shared:4") +
           mount_line(23, "/srv/site/tmp", "tmpfs"),
       "/srv/site",
       false,
       {"/held", "/a/nfs"}},
      {"escaped spaces, tabs and backslashes",
       base + mount_line(21, "/srv/my\\040site/share\\011x\\134y", "cifs"),
       "/srv/my site",
       false,
       {"/share\tx\\y"}},
      {"a sibling that shares the root's prefix",
       base + mount_line(21, "/srv/site2", "fuse"),
       "/srv/site",
       false,
       {}},
      {"the root on a network file system",
       base + mount_line(21, "/srv", "nfs"),
       "/srv/site",
       true,
       {}},
      {"the root itself a FUSE mount",
       base + mount_line(21, "/srv/site", "fuseblk"),
       "/srv/site",
       true,
       {}},
      {"a local file system mounted below a network one, holding the root",
       base + mount_line(21, "/srv", "nfs") + mount_line(22, "/srv/site", "ext4"),
       "/srv/site",
       false,
       {}},
      {"a network file system mounted over the local one later",
       base + mount_line(21, "/srv/site", "ext4") + mount_line(22, "/srv/site", "ceph"),
       "/srv/site",
       true,
       {}},
      {"the root at /", base + mount_line(21, "/mnt/virt", "virtiofs"), "/", false, {"/mnt/virt"}},
      {"lines that are not mounts", "garbage\n\n" + base + "1 2 3\n", "/srv/site", false, {}},
  };
  for (const Case& c : cases) {
    // Adds the case's description to failure messages, because the tables themselves are hard to
    // tell apart.
    SCOPED_TRACE(c.what);
    const files::host::WaitingOpens found = files::host::waiting_opens_in(c.table, c.root);
    EXPECT_EQ(found.everywhere, c.everywhere);
    EXPECT_EQ(found.below, c.below);
  }
}

// A path is covered when it equals a mount point or continues it with a slash, so "/held/x.txt" is
// covered and "/heldx" is not. Parents such as "/a" are not covered, although a mount lies below
// them.
TEST(WaitingOpens, CoverTheMountPointsAndWhatLiesBelowThem) {
  files::host::WaitingOpens opens;
  opens.below = {"/held", "/a/nfs"};
  for (const char* path : {"/held", "/held/", "/held/x.txt", "/a/nfs/b/c"}) {
    EXPECT_TRUE(opens.covers(path)) << path;
  }
  for (const char* path : {"/", "/heldx", "/hel", "/a", "/a/nfsb", "/x/held"}) {
    EXPECT_FALSE(opens.covers(path)) << path;
  }
  // "/x" lies under neither listed mount, so only the flag can make it covered.
  opens.everywhere = true;
  EXPECT_TRUE(opens.covers("/x"));
}

}  // namespace
