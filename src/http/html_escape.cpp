// HTML escaping of the five characters that could end an attribute or start markup.

#include "http/html_escape.hpp"

#include <array>

namespace http {
namespace {

// The bytes that need an escape, so that the bytes between them are found with one look-up each.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("&<>\"'")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  // Most text needs no escape: each run between escapes is appended at once.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kNeedsEscape[static_cast<unsigned char>(text[i])]) {
      continue;
    }
    std::string_view escape;
    switch (text[i]) {
      case '&': escape = "&amp;"; break;
      case '<': escape = "&lt;"; break;
      case '>': escape = "&gt;"; break;
      case '"': escape = "&#34;"; break;
      case '\'': escape = "&#39;"; break;
      default: break;
    }
    out.append(text.substr(run_start, i - run_start));
    out.append(escape);
    run_start = i + 1;
  }
  out.append(text.substr(run_start));
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

}  // namespace http
