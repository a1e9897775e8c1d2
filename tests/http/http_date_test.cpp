/*
 * Compares http_date_string with fixed texts, before and after 1970.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(HttpDate, FormatsImfFixdateInUtcWithFractionsCut) {
  // Nanoseconds count forward even from negative seconds: {-1, 999999999} is one nanosecond before
  // 1970 and still prints 23:59:59.
  const std::vector<std::pair<http::Timestamp, std::string>> cases = {
      {{784111777, 0}, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {{1, 0}, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {{-1, 999999999}, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {{951825600, 999999999}, "Tue, 29 Feb 2000 12:00:00 GMT"},
      {{4102444799, 0}, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const auto& [time, expected] : cases) {
    EXPECT_EQ(http::http_date_string(time), expected);
  }
}

}  // namespace
