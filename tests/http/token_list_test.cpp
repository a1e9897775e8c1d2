/*
 * Pins two case-insensitive searches: lists_token matches a whole comma-separated element,
 * ignoring blanks around it, while has_word needs word boundaries, and a hyphen is not one.
 */
#include "http/token_list.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TokenList, TokensAndWords) {
  EXPECT_TRUE(http::lists_token("a, Close ,b", "close"));
  EXPECT_FALSE(http::lists_token("closed", "close"));
  EXPECT_FALSE(http::lists_token("", "close"));
  EXPECT_TRUE(http::has_word("upgrade,close", "close"));
  EXPECT_TRUE(http::has_word("x\tKEEP-ALIVE", "keep-alive"));
  EXPECT_FALSE(http::has_word("xclose", "close"));
  EXPECT_FALSE(http::has_word("close-ish", "close"));
  EXPECT_TRUE(http::has_word("100-continue", "100-continue"));
}

}  // namespace
