#include "files/random_boundary.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

namespace {

TEST(RandomBoundary, IsSixtyLowerCaseHexCharactersAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string boundary = files::random_boundary();
    ASSERT_EQ(boundary.size(), 60U);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 20U);
}

TEST(RandomBoundary, WritesEachByteAsTwoHexDigitsHighNibbleFirst) {
  // Byte i is (37 * i) mod 256: every nibble value turns up, in both positions.
  const auto stepping = [](std::span<std::byte> buffer) {
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      buffer[i] = static_cast<std::byte>((i * 37U) & 0xFFU);
    }
    return true;
  };
  EXPECT_EQ(files::random_boundary(stepping),
            "00254a6f94b9de03284d7297bce1062b50759abfe4092e53789dc2e70c31");
}

TEST(RandomBoundary, ThrowsWhenTheSourceFails) {
  const auto failing = [](std::span<std::byte>) { return false; };
  EXPECT_THROW((void)files::random_boundary(failing), std::runtime_error);
}

}  // namespace
