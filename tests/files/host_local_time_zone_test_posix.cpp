#include "files/host/host.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "http/http_date_parse.hpp"

namespace {

// Sun, 06 Nov 1994 08:49:37 GMT.
constexpr std::int64_t kInstant = 784111777;
constexpr std::int64_t kHour = 3600;

// Sets TZ for the lifetime of the object and restores the earlier setting afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* earlier = std::getenv("TZ");  // NOLINT(concurrency-mt-unsafe): single-threaded
    had_earlier_ = earlier != nullptr;
    if (had_earlier_) {
      earlier_ = earlier;
    }
    setenv("TZ", zone, 1);  // NOLINT(concurrency-mt-unsafe)
    tzset();                // NOLINT(concurrency-mt-unsafe)
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (had_earlier_) {
      setenv("TZ", earlier_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    }
    tzset();  // NOLINT(concurrency-mt-unsafe)
  }

 private:
  bool had_earlier_ = false;
  std::string earlier_;
};

TEST(LocalTimeZone, CapturesTheStandardAndDaylightOffsetsOfTheZone) {
  {
    const ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    const auto captured = files::host::capture_local_time_zone();
    EXPECT_EQ(captured.offset_of("EST"), -5 * 3600);
    EXPECT_EQ(captured.offset_of("EDT"), -4 * 3600);
    EXPECT_EQ(captured.offset_of("PST"), std::nullopt);
    const auto parsed = http::parse_http_date("Sunday, 06-Nov-94 08:49:37 EDT", captured);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->seconds, kInstant + 4 * kHour);
  }
  {
    // Daylight saving that is not a whole hour ahead of standard time.
    const ScopedTimeZone zone("LHST-10:30LHDT-11,M10.1.0,M4.1.0");
    const auto captured = files::host::capture_local_time_zone();
    EXPECT_EQ(captured.offset_of("LHST"), 10 * 3600 + 1800);
    EXPECT_EQ(captured.offset_of("LHDT"), 11 * 3600);
  }
}

TEST(LocalTimeZone, TheHostZoneNamedInADateTakesItsOffset) {
  // The expectation comes straight from the C library for the present moment, so this holds in
  // whatever zone the tests run.
  const std::time_t present = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&present, &local), nullptr);
  ASSERT_NE(local.tm_zone, nullptr);
  const std::string name = local.tm_zone;
  const auto parsed =
      http::parse_http_date("Sunday, 06-Nov-94 08:49:37 " + name, files::host::local_time_zone());
  if (!parsed) {
    GTEST_SKIP() << "the host's zone abbreviation \"" << name << "\" is not a zone token";
  }
  EXPECT_EQ(parsed->seconds, kInstant - local.tm_gmtoff) << "zone " << name;
}

}  // namespace
