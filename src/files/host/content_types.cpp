// A mime.types file read through the host's file calls and handed to the pure parser.

#include <array>
#include <span>
#include <string>

#include "files/host/host.hpp"

namespace files::host {

std::vector<HostContentType> read_mime_types_file(const std::string& path) {
  auto file = File::open(path);
  if (!file) {
    return {};
  }
  std::string text;
  std::array<char, 16384> buffer{};
  while (true) {
    auto count = file->read(std::span<char>(buffer));
    if (!count) {
      // A file read only in part could drop later lines that override earlier ones; use none.
      return {};
    }
    if (*count == 0) {
      break;
    }
    text.append(buffer.data(), *count);
  }
  return parse_mime_types(text);
}

}  // namespace files::host
