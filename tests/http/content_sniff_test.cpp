/*
 * Checks how a content type is guessed from the first bytes of a body. The tests build tables of
 * labelled inputs and pass them to one helper, which compares each guess with the expected type.
 * They cover the signatures, the rules for white space and tag endings, the walk through an MP4
 * box, the split between text and binary, and the limit of 512 examined bytes.
 */
#include "http/content_sniff.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Builds a string from a literal including any NUL bytes in it.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // N includes the literal's closing NUL, hence N - 1. Giving the length keeps NUL bytes inside
  // the data: the icon signature stays four bytes long, where a plain conversion would stop at its
  // first byte and give an empty string.
  return std::string(literal, N - 1);
}

struct SniffCase {
  std::string label;
  std::string data;
  std::string_view expected;
};

// A mismatch does not stop the loop, so one run reports every failing case by its label.
void expect_sniffed(const std::vector<SniffCase>& cases) {
  for (const auto& [label, data, expected] : cases) {
    EXPECT_EQ(http::sniff_content_type(data), expected) << label;
  }
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// The smallest input each row of the signature table accepts; each would fall to another row
// if its own were missing.
TEST(SniffContentType, EachRowMatchesItsMinimalInput) {
  // Some literals are split in two because a hex escape takes in all hex digits that follow it:
  // "\x03" directly before "AIFF" would swallow the A. The embedded-font row has its "LP" mark at
  // offset 34, behind 34 filler bytes.
  expect_sniffed({
      {"1 doctype", "<!DOCTYPE HTML>", kHtml},
      {"2 html", "<HTML>", kHtml},
      {"3 head", "<HEAD>", kHtml},
      {"4 script", "<SCRIPT>", kHtml},
      {"5 iframe", "<IFRAME>", kHtml},
      {"6 h1", "<H1>", kHtml},
      {"7 div", "<DIV>", kHtml},
      {"8 font", "<FONT>", kHtml},
      {"9 table", "<TABLE>", kHtml},
      {"10 a", "<A>", kHtml},
      {"11 style", "<STYLE>", kHtml},
      {"12 title", "<TITLE>", kHtml},
      {"13 b", "<B>", kHtml},
      {"14 body", "<BODY>", kHtml},
      {"15 br", "<BR>", kHtml},
      {"16 p", "<P>", kHtml},
      {"17 comment", "<!-->", kHtml},
      {"18 xml", "<?xml", "text/xml; charset=utf-8"},
      {"19 pdf", "%PDF-", "application/pdf"},
      {"20 postscript", "%!PS-Adobe-", "application/postscript"},
      {"21 utf-16be bom", bytes("\xFE\xFF\x00\x00"), "text/plain; charset=utf-16be"},
      {"22 utf-16le bom", bytes("\xFF\xFE\x00\x00"), "text/plain; charset=utf-16le"},
      {"23 utf-8 bom", bytes("\xEF\xBB\xBF\x00"), kText},
      {"24 icon", bytes("\x00\x00\x01\x00"), "image/x-icon"},
      {"25 cursor", bytes("\x00\x00\x02\x00"), "image/x-icon"},
      {"26 bmp", "BM", "image/bmp"},
      {"27 gif87a", "GIF87a", "image/gif"},
      {"28 gif89a", "GIF89a", "image/gif"},
      {"29 webp", bytes("RIFF\x00\x01\x02\x03WEBPVP"), "image/webp"},
      {"30 png", bytes("\x89PNG\r\n\x1A\n"), "image/png"},
      {"31 jpeg", bytes("\xFF\xD8\xFF"), "image/jpeg"},
      {"32 aiff",
       bytes("FORM\x00\x01\x02\x03"
             "AIFF"),
       "audio/aiff"},
      {"33 mp3", "ID3", "audio/mpeg"},
      {"34 ogg", bytes("OggS\x00"), "application/ogg"},
      {"35 midi", bytes("MThd\x00\x00\x00\x06"), "audio/midi"},
      {"36 avi",
       bytes("RIFF\x00\x01\x02\x03"
             "AVI "),
       "video/avi"},
      {"37 wave", bytes("RIFF\x00\x01\x02\x03WAVE"), "audio/wave"},
      {"38 mp4",
       bytes("\x00\x00\x00\x10"
             "ftypmp42\x00\x00\x00\x00"),
       "video/mp4"},
      {"39 webm", bytes("\x1A\x45\xDF\xA3"), "video/webm"},
      {"40 eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"41 ttf", bytes("\x00\x01\x00\x00"), "font/ttf"},
      {"42 otf", "OTTO", "font/otf"},
      {"43 collection", "ttcf", "font/collection"},
      {"44 woff", "wOFF", "font/woff"},
      {"45 woff2", "wOF2", "font/woff2"},
      {"46 gzip", bytes("\x1F\x8B\x08"), "application/x-gzip"},
      {"47 zip", bytes("PK\x03\x04"), "application/zip"},
      {"48 rar 4", bytes("Rar!\x1A\x07\x00"), "application/x-rar-compressed"},
      {"49 rar 5", bytes("Rar!\x1A\x07\x01\x00"), "application/x-rar-compressed"},
      {"50 wasm",
       bytes("\x00"
             "asm"),
       "application/wasm"},
      {"51 text", "hello", kText},
      {"no row", bytes("\x00\x01\x02"), kBinary},
  });
}

TEST(SniffContentType, HtmlTagsNeedATerminatorAndIgnoreLetterCaseOnly) {
  // A tag counts only when a space or ">" follows it, so "<html" at the end of the data is text.
  // Vertical tab is not skipped as white space and is itself a binary byte, which makes that case
  // binary rather than text.
  expect_sniffed({
      {"white space then lower-case doctype", "  \r\n<!doctype html>", kHtml},
      {"all white-space kinds skipped", "\t\n\x0C\r <p>", kHtml},
      {"tag ended by a space", "<html lang=en>", kHtml},
      {"mixed case", "<HtMl>", kHtml},
      {"byte after tag is a letter", "<!DOCTYPE HTMLX", kText},
      {"comment without space", "<!--comment-->", kText},
      {"comment with space", "<!-- comment -->", kHtml},
      {"tag alone has no byte after it", "<html", kText},
      {"tag and terminator alone", "<html>", kHtml},
      {"vertical tab is not white space", "\x0B<html>", kBinary},
      {"punctuation compared exactly", "<!DOCTYPE\tHTML>", kText},
      {"tag text after other text", "x<html>", kText},
  });
}

TEST(SniffContentType, PatternRowsKeepTheirStartAndLength) {
  // When a signature fails, the remaining bytes decide: the two-byte mark FE FF is text because
  // high bytes are text, while the near misses with bytes such as 00, 01 or 07 are binary. Leading
  // white space is skipped for the XML row but not for PDF.
  expect_sniffed({
      {"xml after white space", " \n<?xml version", "text/xml; charset=utf-8"},
      {"xml compared in exact case", "<?XML version", kText},
      {"pdf after white space starts at the first byte", " %PDF-1.7", kText},
      {"bom rows need four bytes", bytes("\xFE\xFF"), kText},
      {"utf-8 bom needs four bytes", bytes("\xEF\xBB\xBF"), kText},
      {"short pattern", "GIF87", kText},
      {"riff of another kind", bytes("RIFF\x00\x00\x00\x00XXXX"), kBinary},
      {"eot one byte short", std::string(33, '\x01') + "LP", kBinary},
      {"the later rar row", bytes("Rar!\x1A\x07\x01\x01"), kBinary},
  });
}

// Writes the size as four bytes, highest first: 516 is 0x204 and becomes 00 00 02 04. The size is
// the caller's claim and is not computed from the brands, so a case can state one that does not
// fit its data.
std::string mp4_box(std::uint32_t size, std::string_view brands) {
  std::string box;
  box.push_back(static_cast<char>(size >> 24));
  box.push_back(static_cast<char>(size >> 16));
  box.push_back(static_cast<char>(size >> 8));
  box.push_back(static_cast<char>(size));
  box += "ftyp";
  box += brands;
  return box;
}

TEST(SniffContentType, Mp4BoxWalk) {
  // Four NUL bytes, used for the version field and as filler. They also make a case that is not
  // recognised as MP4 come out binary.
  const std::string zero(4, '\0');
  // The header takes 8 bytes, the major brand 4 and the version 4, so compatible brands start at
  // byte 16: a box of 20 has room for one, and a box of 16 for none. The box of 24 has only 20
  // bytes of data. The box of 516 has 520 bytes of data and fails only because it is larger than
  // the 512 examined.
  expect_sniffed({
      {"compatible brand after the version", mp4_box(20, "isom" + zero + "mp41"), "video/mp4"},
      {"mp4 only in the version field", mp4_box(16, "isom" + std::string("mp41")), kBinary},
      {"brand beyond the box", mp4_box(16, "isom" + zero + "mp41"), kBinary},
      {"box size not a multiple of four", mp4_box(18, "mp42" + zero + "xx"), kBinary},
      {"box larger than the data", mp4_box(24, "mp42" + zero + zero), kBinary},
      {"box larger than the examined bytes", mp4_box(516, "mp42" + zero + std::string(504, '\0')),
       kBinary},
      {"not ftyp",
       bytes("\x00\x00\x00\x10"
             "moovmp42\x00\x00\x00\x00"),
       kBinary},
  });
}

TEST(SniffContentType, PlainTextAndBinaryDataBytes) {
  std::vector<SniffCase> cases = {
      {"empty", "", kText},
      {"white space only", " \t\r\n\x0C", kText},
      {"escape is text", "a\x1B[0m", kText},
      {"delete and high bytes are text", "\x7F\x80\xFF", kText},
      {"NUL after white space", bytes("   \x00"), kBinary},
      {"vertical tab", "a\x0B", kBinary},
  };
  for (int byte = 0; byte < 0x20; ++byte) {
    // Of the bytes below 0x20, only tab, line feed, form feed, carriage return and escape count as
    // text.
    const bool binary = byte <= 0x08 || byte == 0x0B || (byte >= 0x0E && byte <= 0x1A) ||
                        (byte >= 0x1C && byte <= 0x1F);
    // The leading "text" keeps the byte from being skipped as white space or starting a signature,
    // and the counted constructor keeps byte 0 in the string.
    cases.push_back({"text then byte " + std::to_string(byte),
                     "text" + std::string(1, static_cast<char>(byte)), binary ? kBinary : kText});
  }
  expect_sniffed(cases);
}

TEST(SniffContentType, ExaminesOnlyTheFirst512Bytes) {
  const std::string text(512, 'a');
  // Offsets 0 to 511 are examined. With 507 spaces the ">" of "<html>" falls at offset 512 and is
  // not seen; with 506 it falls at 511 and is. With 508 spaces the last letter of "<?xml" is cut
  // off.
  expect_sniffed({
      {"binary byte at 511", std::string(511, 'a') + '\0', kBinary},
      {"binary byte at 512", text + '\0', kText},
      {"tag terminator beyond the limit", std::string(507, ' ') + "<html>", kText},
      {"tag terminator at the limit", std::string(506, ' ') + "<html>", kHtml},
      {"xml beyond the limit", std::string(508, ' ') + "<?xml", kText},
  });
}

}  // namespace
