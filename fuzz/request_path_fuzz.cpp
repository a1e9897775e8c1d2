// Path cleaning, the canonical path and path percent-encoding, each against the properties the
// router and the file service rely on.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request_path.hpp"
#include "http/url_encoding.hpp"
#include "property_check.hpp"

namespace {

// Splits on "/" and compares whole elements, so "a/..b" passes while "a/.." is caught at its
// second element.
bool has_dot_element(std::string_view path) {
  std::size_t start = 0;
  // The bound includes path.size() so that the empty element after a trailing "/" is visited too;
  // substr accepts that position, and the next start, size + 1, ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_decodable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // The length test comes first so the digits are never read past the end: in "%4" only 2
      // bytes remain, fewer than 3.
      if (text.size() - i < 3 || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) {
        return false;
      }
      // With the loop's own increment this skips the whole escape, so "%2541" counts as one escape
      // followed by plain "41".
      i += 2;
    }
  }
  return true;
}

void check_clean(std::string_view path) {
  const std::string cleaned = http::lexically_clean_path(path);
  require(cleaned.starts_with('/'), "a cleaned path is rooted");
  require(cleaned.find("//") == std::string::npos, "a cleaned path has no empty element");
  require(!has_dot_element(cleaned), "a cleaned path has no . or .. element");
  require(cleaned == "/" || !cleaned.ends_with('/'), "only the root ends in /");
  require(http::lexically_clean_path(cleaned) == cleaned, "cleaning is idempotent");
}

void check_canonical(std::string_view path) {
  const std::string canonical = http::canonical_path(path);
  require(canonical.starts_with('/'), "a canonical path is rooted");
  require(http::canonical_path(canonical) == canonical, "a canonical path is its own canonical");
  require(http::is_canonical_path(canonical), "the canonical path passes the check");
  // Compares both ways: accepting a path that building would change fails, and so does rejecting
  // one it leaves alone.
  require(http::is_canonical_path(path) == (canonical == path),
          "the check agrees with building the canonical path");
  // The root is left out because its "/" is there whether or not the input ended in one; the
  // emptiness test must precede back().
  const bool keeps_slash = !path.empty() && path.back() == '/' && canonical != "/";
  require(canonical.ends_with('/') == (keeps_slash || canonical == "/"),
          "a trailing slash survives exactly when the path had one");
}

void check_percent(std::string_view text) {
  const std::string encoded = http::percent_encode_path(text);
  const auto decoded = http::percent_decode(encoded);
  require(decoded.has_value() && *decoded == text, "decoding undoes path encoding");
  // Here the input itself is decoded, so malformed escapes occur; only success or failure is
  // compared, not the decoded bytes.
  const auto raw = http::percent_decode(text);
  require(raw.has_value() == is_decodable(text), "decoding fails exactly on a bad escape");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // No selector byte is taken off, so the empty input reaches all three checks as well.
  check_clean(input);
  check_canonical(input);
  check_percent(input);
  return 0;
}
