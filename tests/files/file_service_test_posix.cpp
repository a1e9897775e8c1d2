/*
 * Covers the failures that need POSIX permissions, sockets or symbolic links. Permission cases go
 * through the whole service in a child process and come back as one string of status and body. The
 * remaining cases call open_below_root directly, to check how a failed open is classified and
 * which object the root path names.
 */
#include "files/file_service.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_service_fixture.hpp"
#include "files/host/host.hpp"
#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

using files::host::FailureClass;

// The checks that need a permission failure run in a child that cannot override permissions.
class UnreadableFilesTest : public FileServiceTest {
 protected:
  // Others get only the execute right on the root, which is enough for a child running as another
  // user to reach entries by name.
  UnreadableFilesTest() {
    std::filesystem::permissions(root_.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  }

  // "<status>\n<body>" of a GET served without the right to override permissions.
  std::optional<std::string> serve_unprivileged(const std::string& path) {
    // Worked out before the child runs; the lambda then uses this string by reference.
    const std::string document_root = root_.path().string();
    return test_support::run_unprivileged([&] {
      const auto reply = serve_over(document_root, "GET", path);
      return std::to_string(reply.status) + "\n" + reply.body;
    });
  }
};

TEST_F(UnreadableFilesTest, FileThatMayNotBeReadIsForbidden) {
  std::filesystem::permissions(root_.write_file("secret.txt", "s"), std::filesystem::perms::none);
  const auto outcome = serve_unprivileged("/secret.txt");
  // An empty result means that the child could not serve under the needed conditions, so the test
  // is skipped instead of reporting a result it did not obtain.
  if (!outcome) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  EXPECT_EQ(*outcome, "403\n403 Forbidden\n");
}

// A failure to open the index page does not become the reply: the request still gets status 200
// and the listing of the directory.
TEST_F(UnreadableFilesTest, IndexPageThatCannotBeOpenedLeavesTheListing) {
  std::filesystem::permissions(root_.write_file("docs/index.html", "hidden"),
                               std::filesystem::perms::none);
  const auto outcome = serve_unprivileged("/docs/");
  if (!outcome) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  EXPECT_TRUE(outcome->starts_with("200\n<pre>\n")) << *outcome;
  EXPECT_NE(outcome->find("<a href=\"a.txt\">a.txt</a>"), std::string::npos) << *outcome;
}

// A listening Unix socket is a file system object that open(2) refuses with ENXIO.
class UnixSocketFile {
 public:
  // Binding is what creates the entry on disk. A constructor cannot return a failure, so bound()
  // stays false when a step fails and the test must check it before relying on the path.
  explicit UnixSocketFile(const std::filesystem::path& path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Equality is refused too, because one byte must remain for the terminating zero, which the
    // zero-filled address already supplies.
    if (fd_ < 0 || text.size() >= sizeof address.sun_path) {
      return;
    }
    std::copy(text.begin(), text.end(), static_cast<char*>(address.sun_path));
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Two copies would close the same descriptor twice.
  UnixSocketFile(const UnixSocketFile&) = delete;
  UnixSocketFile& operator=(const UnixSocketFile&) = delete;
  ~UnixSocketFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(OpenBelowRoot, WalksThePathToClassifyOtherFailures) {
  const test_support::ScratchDir root;
  root.write_file("docs/a.txt", "x");
  // The link's target is its own name in the same directory, so following it never ends and the
  // open fails with ELOOP.
  std::filesystem::create_symlink("loop", root.path() / "docs" / "loop");
  const UnixSocketFile socket_file(root.path() / "docs" / "sock");
  ASSERT_TRUE(socket_file.bound());
  const std::string document_root = root.path().string();

  struct Case {
    std::string cleaned;
    bool opens;
    FailureClass kind;
  };
  // For cases that open, the kind is left at its default and not compared. The name of 300
  // characters exceeds the usual limit of 255 for one element.
  const std::vector<Case> cases = {
      {"/docs/a.txt", true, {}},
      {"/", true, {}},
      {"/docs", true, {}},
      {"/docs/missing", false, FailureClass::not_found},
      {"/docs/a.txt/x", false, FailureClass::not_found},
      // Exists but cannot be opened, and is no directory: answered as not found.
      {"/docs/sock", false, FailureClass::not_found},
      // Cannot be examined either: the open failure itself.
      {"/docs/loop", false, FailureClass::other},
      {"/docs/" + std::string(300, 'n'), false, FailureClass::other},
      // Refused by the name rules before anything is opened.
      {"/docs/con", false, FailureClass::other},
  };
  for (const auto& c : cases) {
    const auto opened = files::open_below_root(document_root, c.cleaned);
    // Has to stop the test on a mismatch, since the next step reads the error, which exists only
    // after a failure.
    ASSERT_EQ(opened.has_value(), c.opens) << c.cleaned;
    if (!c.opens) {
      EXPECT_EQ(opened.error().kind, c.kind) << c.cleaned << ": " << opened.error().text();
    }
  }
  const auto invalid = files::open_below_root(document_root, "/a:b");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "http: invalid or unsafe file path");
}

// The root's own path must be opened without a slash added: "root-file/" would fail because the
// object is not a directory. The size of 5 is that of "plain".
TEST(OpenBelowRoot, NamesTheDocumentRootItselfForTheRootPath) {
  const test_support::ScratchDir root;
  const auto file_root = root.write_file("root-file", "plain");
  auto opened = files::open_below_root(file_root.string(), "/");
  ASSERT_TRUE(opened) << opened.error().text();
  const auto info = opened->examine();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->is_directory);
  EXPECT_EQ(info->size, 5);
}

}  // namespace
