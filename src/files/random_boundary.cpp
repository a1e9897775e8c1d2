// Multipart boundaries drawn from a cryptographically secure random source.

#include "files/random_boundary.hpp"

#include <array>
#include <stdexcept>

namespace files {

namespace {

// Each byte becomes two characters, so kBoundaryLength must be even; an odd one would yield
// boundaries one character short.
constexpr std::size_t kRandomBytes = kBoundaryLength / 2;

}  // namespace

std::string random_boundary(RandomFill fill) {
  std::array<std::byte, kRandomBytes> bytes{};
  // Without this check, a source that left the zeroed buffer untouched would yield sixty '0'
  // characters.
  if (!fill(bytes)) {
    throw std::runtime_error("random source failed to deliver a multipart boundary");
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(kBoundaryLength);
  for (const std::byte byte : bytes) {
    const auto value = std::to_integer<unsigned>(byte);
    // High half first: 0xA7 gives 'a' (10), then '7'.
    boundary.push_back(kHex[value >> 4U]);
    boundary.push_back(kHex[value & 0x0FU]);
  }
  return boundary;
}

}  // namespace files
