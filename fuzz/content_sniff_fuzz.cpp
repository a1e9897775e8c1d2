// Sniffing reads no byte past the examined prefix and always names a type.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/content_sniff.hpp"
#include "property_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view type = http::sniff_content_type(bytes);
  require(!type.empty(), "sniffing always names a type");
  require(type == http::sniff_content_type(bytes.substr(0, http::kSniffLength)),
          "only the examined prefix decides the type");
  return 0;
}
