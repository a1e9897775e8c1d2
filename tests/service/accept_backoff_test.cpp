/*
 * Checks the wait between failed accepts: each delay is fed into the next call, doubling from 5ms
 * up to a cap of one second.
 */
#include "service/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoff, DoublesFromFiveMillisecondsAndStaysAtOneSecond) {
  std::vector<std::string> printed;
  // A zero delay yields the first 5ms. Doubling 640ms would give 1280ms, which is cut to 1s, and
  // two more rounds show it stays there.
  milliseconds delay{0};
  for (int failure = 0; failure < 11; ++failure) {
    delay = service::next_backoff(delay);
    printed.push_back(service::format_backoff(delay));
  }
  EXPECT_EQ(printed, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms",
                                               "320ms", "640ms", "1s", "1s", "1s"}));
}

TEST(AcceptBackoff, CapsAnyDelayAboveHalfASecondAtOneSecond) {
  EXPECT_EQ(service::next_backoff(milliseconds{500}), milliseconds{1000});
  EXPECT_EQ(service::next_backoff(milliseconds{499}), milliseconds{998});
  EXPECT_EQ(service::next_backoff(milliseconds{1000}), milliseconds{1000});
}

}  // namespace
