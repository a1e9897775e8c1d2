#pragma once

#include <array>
#include <string>

#include "files/host/host.hpp"

namespace file_serving_test {

// Reads from the current position to the end, in small pieces on purpose: several reads per
// file, so that a read that loses or repeats bytes at its edges shows.
inline std::string read_whole_file(files::host::File& file) {
  std::string content;
  std::array<char, 7> buffer{};
  for (;;) {
    auto got = file.read(buffer);
    if (!got || *got == 0) {
      return content;
    }
    content.append(buffer.data(), *got);
  }
}

}  // namespace file_serving_test
