// Names in a directory listing: the link target is path percent-encoded (only the lone "*"
// stays) and decodes back to the name, the link text carries no raw markup character, and the
// line the page is built from agrees with the target (HTML-escaped in its attribute) and the
// text built separately.
//
// The first input byte says whether the entry is a directory; the rest is its name, which on
// the file system never holds "/" or NUL.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/directory_listing.hpp"
#include "files/host/host.hpp"
#include "http/html_escape.hpp"
#include "http/url_encoding.hpp"
#include "property_check.hpp"

namespace {

bool passes_path_encoding(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~$&+,/:;=@").find(c) != std::string_view::npos;
}

bool is_upper_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Every byte passes encoding as it is or is a "%" with two upper-case hexadecimal digits.
bool is_path_encoded(std::string_view target) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%') {
      if (target.size() - i < 3 || !is_upper_hex_digit(target[i + 1]) ||
          !is_upper_hex_digit(target[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!passes_path_encoding(target[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  files::host::DirEntry entry;
  entry.is_directory = (data[0] & 1) != 0;
  entry.name.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (entry.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return 0;
  }

  const std::string display = files::listing_display_name(entry);
  require(display == (entry.is_directory ? entry.name + "/" : entry.name),
          "a directory's display name ends in /");

  const std::string target = files::listing_link_target(display);
  if (display == "*") {
    require(target == "*", "a lone * stays as it is");
  } else {
    require(is_path_encoded(target), "the link target is path percent-encoded");
    const std::string_view first_segment = std::string_view(target).substr(0, target.find('/'));
    require(first_segment.find(':') == std::string_view::npos,
            "no : before the first / could read as a URL scheme");
    std::string_view encoded = target;
    if (encoded.starts_with("./") && !display.starts_with("./")) {
      encoded.remove_prefix(2);
    }
    const auto decoded = http::percent_decode(encoded);
    require(decoded.has_value() && *decoded == display, "the link target decodes to the name");
  }

  const std::string text = http::html_escape(display);
  require(text.find_first_of("<>\"'") == std::string::npos, "the link text has no raw markup");

  std::string line;
  files::append_listing_line(line, entry);
  // In the attribute the target is HTML text, so its "&" are written as references.
  require(line == "<a href=\"" + http::html_escape(target) + "\">" + text + "</a>\n",
          "the page line is made of the escaped link target and the escaped name");
  return 0;
}
