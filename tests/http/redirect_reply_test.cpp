#include "http/redirect_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RedirectCase {
  std::string canonical;
  std::string raw_query;
  std::string location;
  std::string body;
};

TEST(RedirectReply, BuildsLocationAndBodyFromCanonicalPathAndRawQuery) {
  const std::vector<RedirectCase> cases = {
      {"/img/a b.png", "v=2&x=<1>", "/img/a%20b.png?v=2&x=<1>",
       "<a href=\"/img/a%20b.png?v=2&amp;x=&lt;1&gt;\">Moved Permanently</a>.\n\n"},
      {"/b", "x=1", "/b?x=1", "<a href=\"/b?x=1\">Moved Permanently</a>.\n\n"},
      // A bare "?" leaves an empty raw query, which gets no "?".
      {"/b", "", "/b", "<a href=\"/b\">Moved Permanently</a>.\n\n"},
      {"/?#", "", "/%3F%23", "<a href=\"/%3F%23\">Moved Permanently</a>.\n\n"},
      // Raw UTF-8 in the query: escaped in lower case in the header, left raw in the page.
      {"/q", "n=\xC3\xA9", "/q?n=%c3%a9", "<a href=\"/q?n=\xC3\xA9\">Moved Permanently</a>.\n\n"},
      {"/q", "n=%C3%A9", "/q?n=%C3%A9", "<a href=\"/q?n=%C3%A9\">Moved Permanently</a>.\n\n"},
      // Non-ASCII in the path is already encoded with upper-case digits.
      {"/caf\xC3\xA9/", "", "/caf%C3%A9/", "<a href=\"/caf%C3%A9/\">Moved Permanently</a>.\n\n"},
      {"/it's\"", "a='1'", "/it%27s%22?a='1'",
       "<a href=\"/it%27s%22?a=&#39;1&#39;\">Moved Permanently</a>.\n\n"},
  };
  for (const RedirectCase& c : cases) {
    const std::string target = http::redirect_target(c.canonical, c.raw_query);
    EXPECT_EQ(http::redirect_location(target), c.location) << c.canonical << " ? " << c.raw_query;
    EXPECT_EQ(http::redirect_body(target), c.body) << c.canonical << " ? " << c.raw_query;
  }
  EXPECT_EQ(http::redirect_body(http::redirect_target("/img/a b.png", "v=2&x=<1>")).size(), 69U);
}

}  // namespace
