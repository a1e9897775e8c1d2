// Media types read from the host: parsing never fails loudly, and whatever the charset rebuild
// writes reads back as the same media type.
//
// Built from the repository root with:
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -Isrc
//     fuzz/media_type_fuzz.cpp src/files/media_type.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/media_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto parsed = files::parse_media_type(value);
  if (!parsed) {
    return 0;
  }
  const std::string written = files::format_media_type(*parsed);
  const auto reread = files::parse_media_type(written);
  if (!reread || reread->type != parsed->type || reread->parameters != parsed->parameters) {
    std::abort();
  }
  if (!files::host_media_type(value)) {
    std::abort();
  }
  return 0;
}
