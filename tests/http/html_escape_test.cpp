/*
 * Compares html_escape output with literal texts.
 */
#include "http/html_escape.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscape, ReplacesTheFiveCharactersInOnePass) {
  EXPECT_EQ(http::html_escape("Tom & Jerry's <b>\"x\""),
            "Tom &amp; Jerry&#39;s &lt;b&gt;&#34;x&#34;");
  // Escaping is not idempotent: the ampersand of an existing entity is escaped again.
  EXPECT_EQ(http::html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(http::html_escape("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
