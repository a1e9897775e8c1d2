// The name rules of the opening procedure: UTF-8, NUL, backslash, colon and device names.

#include "files/file_name_rules.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace files {

namespace {

constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The second argument must already be upper case, since only the first is folded.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the second byte depends on the lead byte: that is what rules out
    // overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      // E0 followed by 80 to 9F would encode a value below U+0800, which fits in two bytes.
      second_low = 0xA0;
    } else if (in_range(lead, 0xE1, 0xEC) || in_range(lead, 0xEE, 0xEF)) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      second_high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4;
      second_low = 0x90;
    } else if (in_range(lead, 0xF1, 0xF3)) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      second_high = 0x8F;
    } else {
      // Continuation bytes without a lead (80 to BF), C0 and C1, which could only start overlong
      // forms, and F5 to FF end here.
      return false;
    }
    // A sequence cut off by the end of the text fails here, which also keeps the reads below in
    // bounds.
    if (size - i < length) {
      return false;
    }
    if (!in_range(static_cast<unsigned char>(text[i + 1]), second_low, second_high)) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (!in_range(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF)) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

bool has_reserved_device_base(std::string_view element) {
  // With no dot, find gives npos and the base is the whole element; "con.tar.gz" gives "con".
  const std::string_view base = element.substr(0, element.find('.'));
  if (base.size() == 3) {
    constexpr std::array<std::string_view, 4> kNames = {"CON", "PRN", "AUX", "NUL"};
    for (const std::string_view name : kNames) {
      if (equals_ignoring_ascii_case(base, name)) {
        return true;
      }
    }
    return false;
  }
  if (base.size() == 4) {
    const std::string_view stem = base.substr(0, 3);
    return (equals_ignoring_ascii_case(stem, "COM") || equals_ignoring_ascii_case(stem, "LPT")) &&
           in_range(static_cast<unsigned char>(base[3]), '1', '9');
  }
  return false;
}

bool is_valid_file_path(std::string_view cleaned_path, DeviceNameProbe resolves_to_device) {
  if (!is_valid_utf8(cleaned_path)) {
    return false;
  }
  std::size_t start = 0;
  while (start <= cleaned_path.size()) {
    const std::size_t slash = cleaned_path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? cleaned_path.size() : slash;
    const std::string_view element = cleaned_path.substr(start, end - start);
    // A loop rather than find_first_of, which looks each byte up in the set with a call of its
    // own.
    if (std::any_of(element.begin(), element.end(),
                    [](char c) { return c == '\0' || c == '\\' || c == ':'; })) {
      return false;
    }
    // Without an extension a device name is refused on every host alike; with one (con.txt,
    // COM1.log) it is refused only where the host would open the device for it.
    if (has_reserved_device_base(element) &&
        (element.find('.') == std::string_view::npos || resolves_to_device(element))) {
      return false;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return true;
}

}  // namespace files
