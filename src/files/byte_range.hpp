#pragma once

#include <cstdint>

namespace files {

// One run of a file's bytes that a Range value selected: `length` bytes from `first` on.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace files
