// The file-name rules: a path they accept holds no NUL, backslash or colon, is well-formed
// UTF-8 (checked here by decoding code points, independently of the rules' own byte-range
// table) and has no element that is a bare device name.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "files/file_name_rules.hpp"
#include "property_check.hpp"

namespace {

// Decodes one code point at `text[i]` and advances `i`; nothing for a malformed sequence.
std::optional<std::uint32_t> decode_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < length) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  i += length;
  return value;
}

bool decodes_as_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!decode_code_point(text, i)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool utf8 = decodes_as_utf8(path);
  require(files::is_valid_utf8(path) == utf8, "the UTF-8 check agrees with decoding");
  if (!files::is_valid_file_path(path)) {
    return 0;
  }
  require(utf8, "an accepted path is well-formed UTF-8");
  require(path.find_first_of(std::string_view("\0\\:", 3)) == std::string_view::npos,
          "an accepted path holds no NUL, backslash or colon");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view element = path.substr(start, end - start);
    require(
        element.find('.') != std::string_view::npos || !files::has_reserved_device_base(element),
        "an accepted path names no device");
    start = end + 1;
  }
  return 0;
}
