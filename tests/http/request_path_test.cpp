/*
 * Checks path cleaning with tables of input and expected output. The plain cleaner drops a
 * trailing slash, canonical_path keeps it, and is_canonical_path has to say yes exactly where
 * canonical_path would change nothing.
 */
#include "http/request_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// In "/a/b/../c/./d/" the ".." removes b, the "." vanishes and the last slash goes, which leaves
// "/a/c/d". A ".." at the root has nothing to remove and is dropped.
TEST(LexicallyCleanPath, AppliesTheFourRulesUntilNoneApplies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/../x", "/x"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"/a/../..", "/"},
      {"/x//y/", "/x/y"},
      {"/a/./b", "/a/b"},
      {"/a/b/c/../../d", "/a/d"},
      {"/.../x", "/.../x"},
      {"/..a/b", "/..a/b"},
      {"a/b", "/a/b"},
      {"/a/b/..", "/a"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(http::lexically_clean_path(input), expected) << "input: " << input;
  }
}

// Only a slash that ends the input is kept: "/a/b/.." gives "/a", but "/a/b/../" gives "/a/". The
// root never gets a second one, so "/x/../" is "/".
TEST(CanonicalPath, RootsCleansAndKeepsATrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"//x//y/", "/x/y/"},
      {"/x/..", "/"},
      {"/x/../", "/"},
      {"/x/./", "/x/"},
      {"/a/./", "/a/"},
      {"/../notes", "/notes"},
      {"/a/../b", "/b"},
      {"/?#", "/?#"},
      {"a/b", "/a/b"},
      {"a/", "/a/"},
      {"*", "/*"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/.../x/", "/.../x/"},
      {"/a/.b/c.", "/a/.b/c."},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(http::canonical_path(path), expected) << "path: " << path;
    // The router's quick test must agree with building the canonical path.
    EXPECT_EQ(http::is_canonical_path(path), http::canonical_path(path) == path)
        << "path: " << path;
  }
}

// Dots inside a longer name are ordinary, and "/%2e" passes because escapes are not decoded here.
TEST(CanonicalPath, QuickTestAcceptsOnlyPathsThatAreAlreadyCanonical) {
  for (const char* canonical : {"/", "/a", "/a/", "/a/b/", "/a b.png", "/..a/.b", "/a.", "/%2e"}) {
    EXPECT_TRUE(http::is_canonical_path(canonical)) << canonical;
  }
  for (const char* unclean : {"", "a", "//", "/a//b", "/a//", "/.", "/./", "/..", "/a/.", "/a/..",
                              "/./a", "/../a", "/a/./b"}) {
    EXPECT_FALSE(http::is_canonical_path(unclean)) << unclean;
  }
}

}  // namespace
