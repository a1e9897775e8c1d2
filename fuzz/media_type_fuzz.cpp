// Media types read from the host: parsing never fails loudly, and whatever the charset rebuild
// writes reads back as the same media type.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/media_type.hpp"
#include "property_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto parsed = files::parse_media_type(value);
  if (!parsed) {
    return 0;
  }
  const std::string written = files::format_media_type(*parsed);
  const auto reread = files::parse_media_type(written);
  require(reread.has_value(), "the written form parses again");
  require(reread->type == parsed->type && reread->parameters == parsed->parameters,
          "the written form reads back as the same media type");
  require(files::host_media_type(value).has_value(),
          "a parsed media type is accepted from the host");
  return 0;
}
