// A reply's head: the status line, the handler's fields in name order, then the server's own.

#include "http/reply/reply_head.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <vector>

#include "http/header_whitespace.hpp"
#include "http/reply/status_text.hpp"
#include "http/thread_cache.hpp"
#include "http/token.hpp"

namespace http {
namespace {

// Kept for the thread: sorting a reply's fields then allocates nothing.
struct SortedFields {
  std::vector<const HeaderMap::Field*> fields;
};

bool is_dropped(const DroppedFields& drop, std::string_view name) {
  return (drop.content_length && name == "Content-Length") ||
         (drop.transfer_encoding && name == "Transfer-Encoding") ||
         (drop.connection && name == "Connection") || (drop.content_type && name == "Content-Type");
}

void append_header_value(std::string& out, std::string_view value) {
  // Line breaks inside a value would start a header of the handler's choosing.
  const std::size_t start = out.size();
  out.append(trim_header_whitespace(value));
  std::replace_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

void append_line(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

void append_status_line(std::string& out, bool http11, int status) {
  out.append(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  std::array<char, 12> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), status);
  out.append(digits.data(), end.ptr);
  out.push_back(' ');
  out.append(status_text(status));
  out.append("\r\n");
}

void append_handler_fields(std::string& out, const HeaderMap& header, const DroppedFields& drop) {
  std::vector<const HeaderMap::Field*>& sorted = thread_cache<SortedFields>().fields;
  sorted.clear();
  for (const auto& field : header.fields()) {
    if (is_token(field.name) && !is_dropped(drop, field.name)) {
      sorted.push_back(&field);
    }
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const HeaderMap::Field* a, const HeaderMap::Field* b) { return a->name < b->name; });
  for (const HeaderMap::Field* field : sorted) {
    for (const std::string& value : field->values) {
      out.append(field->name);
      out.append(": ");
      append_header_value(out, value);
      out.append("\r\n");
    }
  }
}

}  // namespace

void append_reply_head(std::string& out, bool http11, int status, const HeaderMap& header,
                       const Framing& framing, std::string_view date,
                       std::string_view sniffed_type) {
  append_status_line(out, http11, status);
  append_handler_fields(out, header, framing.drop);
  if (!date.empty()) {
    append_line(out, "Date", date);
  }
  if (framing.automatic_length) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), framing.length);
    append_line(out, "Content-Length",
                std::string_view(digits.data(), static_cast<std::size_t>(end.ptr - digits.data())));
  }
  if (!sniffed_type.empty()) {
    append_line(out, "Content-Type", sniffed_type);
  }
  if (!framing.connection.empty()) {
    append_line(out, "Connection", framing.connection);
  }
  if (framing.body == Framing::Body::chunked) {
    append_line(out, "Transfer-Encoding", "chunked");
  }
  out.append("\r\n");
}

}  // namespace http
