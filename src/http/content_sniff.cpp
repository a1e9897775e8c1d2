// Content sniffing: the signature table and the rules that name a type from a body's first bytes.

#include "http/content_sniff.hpp"

#include <cstddef>
#include <cstdint>

namespace http {

namespace {

using namespace std::string_view_literals;

enum class Kind : std::uint8_t { html_tag, byte_pattern, mp4, plain_text };

// Where a row starts reading: the first byte of the data, or the first byte that is not
// sniffing white space.
enum class Start : std::uint8_t { first_byte, first_non_white_space };

// A byte pattern is a fixed head, then `gap` bytes that may be anything, then a fixed tail.
// Every row of the table fits that shape, which keeps the table readable as plain bytes.
struct Signature {
  Kind kind;
  Start start;
  std::string_view head;
  std::size_t gap;
  std::string_view tail;
  std::string_view media_type;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kFallback = "application/octet-stream";

// The text must be given in upper case: matches_tag ignores case only where the row holds a letter
// from A to Z.
constexpr Signature tag(std::string_view text) {
  return {Kind::html_tag, Start::first_non_white_space, text, 0, {}, kHtml};
}
// A head that contains a zero byte needs the sv suffix. Converted from a plain literal, the view
// would end at the first zero, so a head starting with one would be empty and match any data.
constexpr Signature bytes(std::string_view head, std::string_view media_type) {
  return {Kind::byte_pattern, Start::first_byte, head, 0, {}, media_type};
}
constexpr Signature bytes(std::string_view head, std::size_t gap, std::string_view tail,
                          std::string_view media_type) {
  return {Kind::byte_pattern, Start::first_byte, head, gap, tail, media_type};
}

// Tried in order; the first row that matches decides.
constexpr Signature kSignatures[] = {
    tag("<!DOCTYPE HTML"),
    tag("<HTML"),
    tag("<HEAD"),
    tag("<SCRIPT"),
    tag("<IFRAME"),
    tag("<H1"),
    tag("<DIV"),
    tag("<FONT"),
    tag("<TABLE"),
    tag("<A"),
    tag("<STYLE"),
    tag("<TITLE"),
    tag("<B"),
    tag("<BODY"),
    tag("<BR"),
    tag("<P"),
    tag("<!--"),
    {Kind::byte_pattern, Start::first_non_white_space, "<?xml", 0, {}, "text/xml; charset=utf-8"},
    bytes("%PDF-", "application/pdf"),
    bytes("%!PS-Adobe-", "application/postscript"),
    bytes("\xFE\xFF", 2, {}, "text/plain; charset=utf-16be"),
    bytes("\xFF\xFE", 2, {}, "text/plain; charset=utf-16le"),
    bytes("\xEF\xBB\xBF", 1, {}, "text/plain; charset=utf-8"),
    bytes("\x00\x00\x01\x00"sv, "image/x-icon"),
    bytes("\x00\x00\x02\x00"sv, "image/x-icon"),
    bytes("BM", "image/bmp"),
    bytes("GIF87a", "image/gif"),
    bytes("GIF89a", "image/gif"),
    bytes("RIFF", 4, "WEBPVP", "image/webp"),
    bytes("\x89PNG\r\n\x1A\n", "image/png"),
    bytes("\xFF\xD8\xFF", "image/jpeg"),
    bytes("FORM", 4, "AIFF", "audio/aiff"),
    bytes("ID3", "audio/mpeg"),
    bytes("OggS\x00"sv, "application/ogg"),
    bytes("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    bytes("RIFF", 4, "AVI ", "video/avi"),
    bytes("RIFF", 4, "WAVE", "audio/wave"),
    {Kind::mp4, Start::first_byte, {}, 0, {}, "video/mp4"},
    bytes("\x1A\x45\xDF\xA3", "video/webm"),
    bytes({}, 34, "LP", "application/vnd.ms-fontobject"),
    bytes("\x00\x01\x00\x00"sv, "font/ttf"),
    bytes("OTTO", "font/otf"),
    bytes("ttcf", "font/collection"),
    bytes("wOFF", "font/woff"),
    bytes("wOF2", "font/woff2"),
    bytes("\x1F\x8B\x08", "application/x-gzip"),
    bytes("PK\x03\x04", "application/zip"),
    bytes("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    bytes("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    bytes("\x00"
          "asm"sv,
          "application/wasm"),
    {Kind::plain_text, Start::first_non_white_space, {}, 0, {}, kPlainText},
};

constexpr bool is_white_space(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, so they may occur in
// text, as may every byte from 0x80 up.
constexpr bool is_binary_data_byte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

constexpr bool is_tag_terminator(unsigned char c) { return c == ' ' || c == '>'; }

// Does not check the index, so callers compare sizes first. The cast keeps bytes from 0x80 up
// positive where char is signed.
constexpr unsigned char byte_at(std::string_view data, std::size_t index) {
  return static_cast<unsigned char>(data[index]);
}

bool matches_tag(std::string_view data, std::string_view tag_text) {
  // The tag must be followed by one more byte that ends it.
  if (data.size() < tag_text.size() + 1) {
    return false;
  }
  for (std::size_t i = 0; i < tag_text.size(); ++i) {
    const unsigned char expected = byte_at(tag_text, i);
    unsigned char actual = byte_at(data, i);
    if (expected >= 'A' && expected <= 'Z') {
      // Clears the bit that separates lower from upper case: 'h' (0x68) becomes 'H' (0x48). Other
      // expected characters, such as '<' or '1', are compared exactly.
      actual &= 0xDF;
    }
    if (actual != expected) {
      return false;
    }
  }
  // Keeps a short tag from claiming a longer one: for "<BODY>" the row "<B" finds 'O' here and
  // fails, leaving the match to "<BODY".
  return is_tag_terminator(byte_at(data, tag_text.size()));
}

bool matches_bytes(std::string_view data, const Signature& row) {
  const std::size_t tail_at = row.head.size() + row.gap;
  // Gap bytes must be present even when the tail is empty, and this check also keeps substr in
  // range. For "RIFF", 4, "WEBPVP" the tail starts at 8, so 14 bytes are needed.
  if (data.size() < tail_at + row.tail.size()) {
    return false;
  }
  return data.starts_with(row.head) && data.substr(tail_at, row.tail.size()) == row.tail;
}

std::uint32_t big_endian_u32(std::string_view data) {
  return (std::uint32_t{byte_at(data, 0)} << 24) | (std::uint32_t{byte_at(data, 1)} << 16) |
         (std::uint32_t{byte_at(data, 2)} << 8) | std::uint32_t{byte_at(data, 3)};
}

// An ISO base media file starts with an "ftyp" box whose brands name an mp4 variant.
bool matches_mp4(std::string_view data) {
  if (data.size() < 12) {
    return false;
  }
  const std::uint32_t box_size = big_endian_u32(data);
  // The whole box must lie within the sniffed bytes, which keeps the loop's reads in range. A size
  // of 20 gives offsets 8, 12 and 16, so brands are read at 8 and 16.
  if (data.size() < box_size || box_size % 4 != 0 || data.substr(4, 4) != "ftyp") {
    return false;
  }
  for (std::size_t offset = 8; offset < box_size; offset += 4) {
    // Offset 12 holds the minor version of the major brand, not a brand.
    if (offset != 12 && data.substr(offset, 3) == "mp4") {
      return true;
    }
  }
  return false;
}

// Empty data passes, so an empty or all-white-space body is reported as plain text.
bool matches_plain_text(std::string_view data) {
  for (char c : data) {
    if (is_binary_data_byte(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

bool matches(const Signature& row, std::string_view data, std::string_view from_content) {
  const std::string_view from = row.start == Start::first_byte ? data : from_content;
  switch (row.kind) {
    case Kind::html_tag: return matches_tag(from, row.head);
    case Kind::byte_pattern: return matches_bytes(from, row);
    case Kind::mp4: return matches_mp4(from);
    case Kind::plain_text: return matches_plain_text(from);
  }
  return false;
}

}  // namespace

// The returned view refers to a string literal, so it stays valid after the data is gone.
std::string_view sniff_content_type(std::string_view data) {
  data = data.substr(0, kSniffLength);
  std::size_t first_content = 0;
  while (first_content < data.size() && is_white_space(byte_at(data, first_content))) {
    ++first_content;
  }
  const std::string_view from_content = data.substr(first_content);
  for (const Signature& row : kSignatures) {
    if (matches(row, data, from_content)) {
      return row.media_type;
    }
  }
  return kFallback;
}

}  // namespace http
