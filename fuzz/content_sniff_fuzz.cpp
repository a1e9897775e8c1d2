// Sniffing reads no byte past the examined prefix and always names a type.
//
// Built from the repository root with:
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -Isrc
//     fuzz/content_sniff_fuzz.cpp src/http/content_sniff.cpp
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/content_sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view type = http::sniff_content_type(bytes);
  if (type.empty() || type != http::sniff_content_type(bytes.substr(0, http::kSniffLength))) {
    std::abort();
  }
  return 0;
}
