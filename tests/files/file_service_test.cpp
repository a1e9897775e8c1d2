/*
 * Sends requests through the fixture's serve helpers and checks status, header lines and body. The
 * cases follow the order of decisions: a path ending in "/index.html" is redirected first, then
 * the name is checked and opened, then a missing or surplus trailing slash is corrected, and only
 * then is a file, index page or listing sent. Tests that need further files write them below the
 * fixture's root before the request.
 */
#include "files/file_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "file_service_fixture.hpp"
#include "files/file_name_rules.hpp"

namespace {

// Callers compare this with the full list of header lines, so a redirect that carried an extra
// header, such as a content type, would fail.
std::vector<std::string> redirect_lines(const std::string& location) {
  return {"Location: " + location};
}

// The location "./" is relative, so it leads to the directory that holds the page, and a query is
// appended as in "./?x=1". Paths that name nothing on disk get the same answer, which shows that
// the decision rests on the text of the path.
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

// The slash belongs to the suffix: "/xindex.html" ends in "index.html" but not in "/index.html",
// so it is served as an ordinary file.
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

// Locations are built from the last element of the requested path. A directory gets its name plus
// a slash, so "/docs/sub" yields "sub/"; a file gets "../" plus its name, so "/notes.txt/" yields
// "../notes.txt". For "/docs/sub/.." the last element is "..", hence "../".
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

// The path "/" ends in a slash but names a file, so the rule for files applies. Its last element
// is "/" itself, and "../" followed by "/" gives "..//".
TEST_F(FileServiceTest, DocumentRootThatIsARegularFileRedirectsTheRootPath) {
  const auto file_root = root_.write_file("root-file", "plain");
  const auto reply = serve_over(file_root.string(), "GET", "/");
  EXPECT_EQ(reply.status, 301);
  EXPECT_EQ(reply.header_lines(), redirect_lines("..//"));
}

// A name that the rules refuse is answered with 500, not 404, while a path that leads through a
// regular file, as "/notes.txt/x" does, counts as missing. The path with a zero byte is built with
// an explicit length, because the literal would otherwise end at that byte.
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
    EXPECT_EQ(reply.status, c.status) << testing::PrintToString(c.path);
    EXPECT_EQ(reply.header_lines(),
              (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8",
                                        "X-Content-Type-Options: nosniff"}))
        << testing::PrintToString(c.path);
    EXPECT_EQ(reply.body, message) << testing::PrintToString(c.path);
  }
}

TEST_F(FileServiceTest, MissingDocumentRootIsNotFound) {
  const auto reply = serve_over((root_.path() / "absent").string(), "GET", "/");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "404 page not found\n");
}

// An ordinary file where the host has no such devices (POSIX, Windows 11); refused where the
// host resolves the name to its device (Windows 10).
TEST_F(FileServiceTest, ReservedNameWithAnExtensionIsAFileUnlessTheHostMakesItTheDevice) {
  // The expected answer is taken from the host at run time, so the same test holds on systems that
  // treat the name differently.
  const auto reply = serve("GET", "/con.txt");
  if (files::host::resolves_to_device("con.txt")) {
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "500 Internal Server Error\n");
  } else {
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "not a device here\n");
  }
}

// Surplus ".." elements stop at the root, so "/../notes.txt" names the same file as "/notes.txt",
// and a path without a leading slash is read as if it had one.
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
  // Without this check the loop could pass by comparing equal failures.
  ASSERT_EQ(get.status, 200);
  for (const std::string method : {"POST", "PUT", "DELETE"}) {
    const auto reply = serve(method, "/notes.txt");
    EXPECT_EQ(reply.status, 200) << method;
    EXPECT_EQ(reply.header_lines(), get.header_lines()) << method;
    EXPECT_EQ(reply.body, get.body) << method;
  }
}

TEST_F(FileServiceTest, IndexPageTakesTheDirectorysPlaceUnderTheNameIndexHtml) {
  root_.write_file("index.html", "<p>home</p>");
  root_.write_file("docs/index.html", "<p>docs</p>");
  const auto home = serve("GET", "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.body, "<p>home</p>");
  EXPECT_EQ(home.sent_headers.get("Content-Type"), "text/html; charset=utf-8");
  // The length is that of the index page: 3 bytes for the opening tag, 4 for "home" and 4 for the
  // closing tag.
  EXPECT_EQ(home.sent_headers.get("Content-Length"), "11");

  const auto docs = serve("GET", "/docs/");
  EXPECT_EQ(docs.status, 200);
  EXPECT_EQ(docs.body, "<p>docs</p>");
}

TEST_F(FileServiceTest, DirectoryWithoutIndexPageGetsTheListing) {
  const auto reply = serve("GET", "/docs/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.sent_headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(reply.body.find("<a href=\"a.txt\">a.txt</a>"), std::string::npos) << reply.body;
}

// The index name is opened in place of the directory before its kind is known. When it turns out
// to be a directory, the listing shows its content, so "inner.txt" appears and "a.txt" from the
// parent does not.
TEST_F(FileServiceTest, IndexHtmlThatIsADirectoryIsListedInsteadOfItsParent) {
  root_.write_file("docs/index.html/inner.txt", "x");
  const auto reply = serve("GET", "/docs/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("inner.txt"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("a.txt"), std::string::npos) << reply.body;
}

}  // namespace
