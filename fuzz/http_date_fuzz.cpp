// HTTP-dates in any of their three forms: whatever parses, written as an IMF-fixdate, parses
// again to the same whole second. The zone of RFC 850 dates is tried against a fixed local zone
// so the run does not depend on the machine.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/http_date.hpp"
#include "http/http_date_parse.hpp"
#include "http/local_time_zone.hpp"
#include "property_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const http::LocalTimeZone local({{"CET", 3600}, {"CEST", 7200}, {"PST", -28800}});
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = http::parse_http_date(text, local);
  if (!parsed) {
    return 0;
  }
  require(parsed->nanoseconds >= 0 && parsed->nanoseconds <= 999'999'999,
          "nanoseconds stay within one second");
  const auto written = http::format_http_date(*parsed);
  const std::string_view fixdate(written.data(), written.size());
  const auto reread = http::parse_http_date(fixdate, local);
  require(reread.has_value(), "a written date parses again");
  require(reread->seconds == parsed->seconds, "a written date parses to the same second");
  require(http::format_http_date(*reread) == written, "writing is stable");
  return 0;
}
