/*
 * Checks the file service's replies on a POSIX host, including the cases where file permissions
 * forbid reading. FileServiceTest fills a scratch document root, and its serve functions turn a
 * method, path and query into a request and return what the service replied. UnreadableFilesTest
 * builds on it and serves through run_unprivileged, because a privileged user could read the files
 * in spite of their permissions. The outcome comes back as one string, and a test is skipped when
 * there is none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "files/file_service.hpp"
#include "reply_recorder.hpp"
#include "support/scratch_dir.hpp"
#include "unprivileged.hpp"

namespace {

using file_serving_test::RecordedReply;
using file_serving_test::ReplyRecorder;

// A document root with a little of everything the resolution steps tell apart.
class FileServiceTest : public testing::Test {
 protected:
  // Runs anew for each test, so files that one test adds are not seen by the next.
  FileServiceTest() {
    root_.write_file("notes.txt", "some notes\n");
    root_.write_file("docs/a.txt", "a\n");
    root_.write_file("docs/sub/b.txt", "b\n");
    root_.write_file("con.txt", "not a device here\n");
    root_.make_dir("my dir");
  }

  RecordedReply serve(std::string method, std::string path, std::string raw_query = "") {
    return serve_over(root_.path().string(), std::move(method), std::move(path),
                      std::move(raw_query));
  }

  // Static because it depends only on its arguments, which lets tests serve a root that is a plain
  // file or does not exist. A new service is built for each call.
  static RecordedReply serve_over(std::string document_root, std::string method, std::string path,
                                  std::string raw_query = "") {
    files::FileService service(std::move(document_root), nullptr);
    http::Request request;
    request.method = std::move(method);
    // Has to come before the two moves below, which leave path and raw_query with unspecified
    // contents.
    request.target = path + (raw_query.empty() ? "" : "?" + raw_query);
    request.path = std::move(path);
    request.raw_query = std::move(raw_query);
    ReplyRecorder reply;
    // The recorder is read only once the service's work has been run to its end.
    file_serving_test::run_to_end(service.serve(reply, request));
    return reply.recorded();
  }

  test_support::ScratchDir root_;
};

// Compared with all header lines of a reply, so an extra header on a redirect makes the test fail.
std::vector<std::string> redirect_lines(const std::string& location) {
  return {"Location: " + location};
}

// None of these index files exists, yet each request gets 301, so the decision rests on the path's
// text alone. From /docs/index.html the location "./" leads to /docs/.
TEST_F(FileServiceTest, IndexSuffixIsRedirectedBeforeAnythingIsOpened) {
  struct Case {
    std::string path;
    std::string query;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/index.html", "", "./"},
      {"/docs/index.html", "", "./"},  // no such file: answered all the same
      {"/docs/index.html", "x=1", "./?x=1"},
      {"/nowhere/at/all/index.html", "", "./"},
      {"//index.html", "", "./"},
  };
  for (const auto& c : cases) {
    const auto reply = serve("GET", c.path, c.query);
    EXPECT_EQ(reply.status, 301) << c.path;
    EXPECT_EQ(reply.header_lines(), redirect_lines(c.location)) << c.path;
    EXPECT_EQ(reply.body, "") << c.path;
  }
}

// Only the exact ending "/index.html" redirects. "/INDEX.HTML" differs in case and "/xindex.html"
// lacks the slash before the name, so both are served as files.
TEST_F(FileServiceTest, IndexSuffixComparisonIsExactAndCaseSensitive) {
  root_.write_file("INDEX.HTML", "upper");
  root_.write_file("xindex.html", "x");
  const auto upper = serve("GET", "/INDEX.HTML");
  EXPECT_EQ(upper.status, 200);
  EXPECT_EQ(upper.body, "upper");
  const auto prefixed = serve("GET", "/xindex.html");
  EXPECT_EQ(prefixed.status, 200);
  EXPECT_EQ(prefixed.body, "x");
}

// The location is made from the last element of the path: "/docs/sub" gives "sub/", and
// "/docs/a.txt/" gives "../a.txt", where ".." undoes the extra level that the trailing slash adds
// for the client. Repeated slashes at the end count as one.
TEST_F(FileServiceTest, TrailingSlashIsMadeCanonicalWithTheQueryKept) {
  struct Case {
    std::string path;
    std::string query;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/docs", "", "docs/"},
      {"/docs", "sort=1", "docs/?sort=1"},
      {"/docs/sub", "", "sub/"},
      {"/notes.txt/", "", "../notes.txt"},
      {"/notes.txt/", "a=b&c", "../notes.txt?a=b&c"},
      {"/notes.txt//", "", "../notes.txt"},
      {"/docs/a.txt/", "", "../a.txt"},
      // The decoded request path goes out as it is, not encoded a second time.
      {"/my dir", "", "my dir/"},
      // Decided on the path as requested, not on its cleaned form.
      {"/docs/sub/..", "", "../"},
  };
  for (const auto& c : cases) {
    const auto reply = serve("GET", c.path, c.query);
    EXPECT_EQ(reply.status, 301) << c.path;
    EXPECT_EQ(reply.header_lines(), redirect_lines(c.location)) << c.path;
    EXPECT_EQ(reply.body, "") << c.path;
  }
}

// Here the slash rule for files meets a path without a name: "../" is followed by "/", the last
// element of the root path, which gives "..//".
TEST_F(FileServiceTest, DocumentRootThatIsARegularFileRedirectsTheRootPath) {
  const auto file_root = root_.write_file("root-file", "plain");
  const auto reply = serve_over(file_root.string(), "GET", "/");
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.header_lines(), redirect_lines("..//"));
}

// 404 stands for a path that leads to nothing, 500 for one that the name rules refuse. Both
// replies are plain text with the same two headers, and the body depends on the status only.
TEST_F(FileServiceTest, FailuresGetTheErrorReplyOfTheirClass) {
  struct Case {
    std::string path;
    int status;
  };
  const std::vector<Case> cases = {
      {"/nope.txt", 404},
      {"/notes.txt/x", 404},
      {"/nodir/x.txt", 404},
      {"/con", 500},
      {"/docs/NUL", 500},
      {"/Com3", 500},
      {"/lpt9/a.txt", 500},
      {"/a:b", 500},
      {"/a\\b", 500},  // a request for /a%5Cb, decoded
      {std::string("/a\0b", 4), 500},
      {"/\xC0\xAF", 500},           // overlong "/"
      {"/docs/\xED\xA0\x80", 500},  // a surrogate
      {"/docs/\xF4\x90\x80\x80", 500},
  };
  for (const auto& c : cases) {
    const auto reply = serve("GET", c.path);
    const std::string message =
        c.status == 404 ? "404 page not found\n" : "500 Internal Server Error\n";
    // Some paths hold a NUL or broken UTF-8, so they are printed in escaped form.
    EXPECT_EQ(reply.status, c.status) << testing::PrintToString(c.path);
    EXPECT_EQ(reply.header_lines(),
              (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8",
                                        "X-Content-Type-Options: nosniff"}))
        << testing::PrintToString(c.path);
    EXPECT_EQ(reply.body, message) << testing::PrintToString(c.path);
  }
}

// A missing root does not stop the service from being built; the request for "/" gets the 404.
TEST_F(FileServiceTest, MissingDocumentRootIsNotFound) {
  const auto reply = serve_over((root_.path() / "absent").string(), "GET", "/");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "404 page not found\n");
}

// Only a bare device name such as "/con" is refused here; with an extension it is served with its
// own contents.
TEST_F(FileServiceTest, ReservedNameWithAnExtensionIsAnOrdinaryFile) {
  const auto reply = serve("GET", "/con.txt");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "not a device here\n");
}

// Cleaning adds a missing leading slash and resolves dot elements, with ".." at the top staying at
// the root. The client gets the file at once and no redirect.
TEST_F(FileServiceTest, UncleanAndUnrootedPathsAreCleanedBeforeOpening) {
  for (const std::string path :
       {"/docs/../notes.txt", "notes.txt", "/./notes.txt", "/../notes.txt"}) {
    const auto reply = serve("GET", path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, "some notes\n") << path;
  }
}

TEST_F(FileServiceTest, EveryMethodIsResolvedAndAnsweredLikeGet) {
  const auto get = serve("GET", "/notes.txt");
  // Without a good GET reply the comparisons below would prove nothing.
  ASSERT_EQ(get.status, 200);
  for (const std::string method : {"POST", "PUT", "DELETE"}) {
    const auto reply = serve(method, "/notes.txt");
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.header_lines(), get.header_lines()) << method;
    EXPECT_EQ(reply.body, get.body) << method;
  }
}

// The content type follows from the name index.html and not from the requested path "/", which has
// no extension. The length of 11 is that of "<p>home</p>".
TEST_F(FileServiceTest, IndexPageTakesTheDirectorysPlaceUnderTheNameIndexHtml) {
  root_.write_file("index.html", "<p>home</p>");
  root_.write_file("docs/index.html", "<p>docs</p>");
  const auto home = serve("GET", "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<p>home</p>");
  EXPECT_EQ(home.sent_headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(home.sent_headers.get("Content-Length"), "11");

  const auto docs = serve("GET", "/docs/");
  EXPECT_EQ(docs.status, 200);
  EXPECT_EQ(docs.body, "<p>docs</p>");
}

// The fixture puts no index.html into docs, so the request falls through to the listing, where a
// file is linked by its bare name.
TEST_F(FileServiceTest, DirectoryWithoutIndexPageGetsTheListing) {
  const auto reply = serve("GET", "/docs/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.sent_headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(reply.body.find("<a href=\"a.txt\">a.txt</a>"), std::string::npos) << reply.body;
}

// The file inside index.html makes that name a directory. The listing then shows inner.txt and not
// a.txt, which lies in docs itself.
TEST_F(FileServiceTest, IndexHtmlThatIsADirectoryIsListedInsteadOfItsParent) {
  root_.write_file("docs/index.html/inner.txt", "x");
  const auto reply = serve("GET", "/docs/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("inner.txt"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("a.txt"), std::string::npos) << reply.body;
}

// The checks that need a permission failure run in a child that cannot override permissions.
class UnreadableFilesTest : public FileServiceTest {
 protected:
  UnreadableFilesTest() {
    // Group and others get the execute bit alone, which lets a process that is not the owner pass
    // through the root to the files below but not list the root.
    std::filesystem::permissions(root_.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  }

  // "<status>\n<body>" of a GET served without the right to override permissions.
  std::optional<std::string> serve_unprivileged(const std::string& path) {
    const std::string document_root = root_.path().string();
    // Status and body are joined into one string because that is all the callback hands back; an
    // empty optional means that it could not be run this way.
    return file_serving_test::run_unprivileged([&] {
      const auto reply = serve_over(document_root, "GET", path);
      return std::to_string(reply.status) + "\n" + reply.body;
    });
  }
};

// A file that exists but may not be read gets 403, which keeps it apart from the 404 of a missing
// one.
TEST_F(UnreadableFilesTest, FileThatMayNotBeReadIsForbidden) {
  std::filesystem::permissions(root_.write_file("secret.txt", "s"), std::filesystem::perms::none);
  const auto outcome = serve_unprivileged("/secret.txt");
  // Without an outcome nothing was tested, so the test is skipped and not failed.
  if (!outcome) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  EXPECT_EQ(*outcome, "403\n403 Forbidden\n");
}

// An unreadable index page does not turn the directory request into a 403: the service goes on as
// if the page were absent and lists the directory.
TEST_F(UnreadableFilesTest, IndexPageThatCannotBeOpenedLeavesTheListing) {
  std::filesystem::permissions(root_.write_file("docs/index.html", "hidden"),
                               std::filesystem::perms::none);
  const auto outcome = serve_unprivileged("/docs/");
  if (!outcome) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  // The "200" and its line break come from serve_unprivileged; the reply body starts at "<pre>".
  EXPECT_TRUE(outcome->starts_with("200\n<pre>\n")) << *outcome;
  EXPECT_NE(outcome->find("<a href=\"a.txt\">a.txt</a>"), std::string::npos) << *outcome;
}

}  // namespace
