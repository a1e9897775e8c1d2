/*
 * Serves requests in a child process without the right to override permissions, because a
 * privileged user would read the files regardless of their mode. The child returns status and body
 * as one string, and an empty result leads to a skip.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "file_service_fixture.hpp"
#include "support/unprivileged.hpp"

namespace {

// The checks that need a permission failure run in a child that cannot override permissions.
class UnreadableFilesTest : public FileServiceTest {
 protected:
  // The execute right lets other users pass through the root to a named entry, so a refusal comes
  // from the file's own mode.
  UnreadableFilesTest() {
    std::filesystem::permissions(root_.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  }

  // "<status>\n<body>" of a GET served without the right to override permissions.
  std::optional<std::string> serve_unprivileged(const std::string& path) {
    const std::string document_root = root_.path().string();
    return test_support::run_unprivileged([&] {
      const auto reply = serve_over(document_root, "GET", path);
      return std::to_string(reply.status) + "\n" + reply.body;
    });
  }
};

TEST_F(UnreadableFilesTest, FileThatMayNotBeReadIsForbidden) {
  // The content is written first, and the rights are removed from the path that write_file
  // returns.
  std::filesystem::permissions(root_.write_file("secret.txt", "s"), std::filesystem::perms::none);
  const auto outcome = serve_unprivileged("/secret.txt");
  if (!outcome) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  EXPECT_EQ(*outcome, "403\n403 Forbidden\n");
}

TEST_F(UnreadableFilesTest, IndexPageThatCannotBeOpenedLeavesTheListing) {
  // The unreadable index page is passed over, so the reply is the listing with status 200, not
  // 403.
  std::filesystem::permissions(root_.write_file("docs/index.html", "hidden"),
                               std::filesystem::perms::none);
  const auto outcome = serve_unprivileged("/docs/");
  if (!outcome) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  EXPECT_TRUE(outcome->starts_with("200\n<pre>\n")) << *outcome;
  EXPECT_NE(outcome->find("<a href=\"a.txt\">a.txt</a>"), std::string::npos) << *outcome;
}

}  // namespace
