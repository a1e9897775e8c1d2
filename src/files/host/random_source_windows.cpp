// Random bytes on Windows: RtlGenRandom.

#include <windows.h>
// The declaration of the system's random source needs the definitions above.
#include <ntsecapi.h>

#include <algorithm>
#include <cstddef>

#include "files/host/host.hpp"

namespace files::host {

bool random_fill(std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const auto piece = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - filled, 1U << 30U));
    if (RtlGenRandom(buffer.data() + filled, piece) == FALSE) {
      return false;
    }
    filled += piece;
  }
  return true;
}

}  // namespace files::host
