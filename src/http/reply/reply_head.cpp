// A reply's head: the status line, the handler's fields in name order, then the server's own.

#include "http/reply/reply_head.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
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

// Line breaks inside a value would start a header of the handler's choosing. Values seldom hold
// any, so they are looked for first.
bool has_line_break(std::string_view value) {
  return value.find('\r') != std::string_view::npos || value.find('\n') != std::string_view::npos;
}

// Writes a head into room sized for it beforehand, so that each piece is one copy.
class HeadWriter {
 public:
  explicit HeadWriter(char* room) : next_(room) {}
  void put(std::string_view text) {
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
  }
  void put(char c) { *next_++ = c; }
  void put_line(std::string_view name, std::string_view value) {
    put(name);
    put(": ");
    put(value);
    put("\r\n");
  }
  void put_value(std::string_view value) {
    char* const start = next_;
    put(value);
    if (has_line_break(value)) {
      std::replace_if(
          start, next_, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    }
  }
  [[nodiscard]] char* end() const { return next_; }

 private:
  char* next_;
};

constexpr std::size_t kLineExtra = 4;  // ": " and CRLF

}  // namespace

void append_reply_head(std::string& out, bool http11, int status, const HeaderMap& header,
                       const Framing& framing, std::string_view date,
                       std::string_view sniffed_type) {
  std::vector<const HeaderMap::Field*>& sorted = thread_cache<SortedFields>().fields;
  sorted.clear();
  const std::string_view reason = status_text(status);
  std::array<char, 12> status_digits{};
  const auto status_end =
      std::to_chars(status_digits.data(), status_digits.data() + status_digits.size(), status);
  const std::string_view code(status_digits.data(),
                              static_cast<std::size_t>(status_end.ptr - status_digits.data()));
  std::array<char, 24> length_digits{};
  std::string_view length;
  if (framing.automatic_length) {
    const auto end = std::to_chars(length_digits.data(),
                                   length_digits.data() + length_digits.size(), framing.length);
    length = std::string_view(length_digits.data(),
                              static_cast<std::size_t>(end.ptr - length_digits.data()));
  }
  const bool chunked = framing.body == Framing::Body::chunked;

  std::size_t size = std::string_view("HTTP/1.1 ").size() + code.size() + 1 + reason.size() + 2;
  for (const auto& field : header.fields()) {
    if (is_token(field.name) && !is_dropped(framing.drop, field.name)) {
      sorted.push_back(&field);
      for (const std::string& value : field.values) {
        size += field.name.size() + kLineExtra + trim_header_whitespace(value).size();
      }
    }
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const HeaderMap::Field* a, const HeaderMap::Field* b) { return a->name < b->name; });
  if (!date.empty()) {
    size += std::string_view("Date").size() + kLineExtra + date.size();
  }
  if (framing.automatic_length) {
    size += std::string_view("Content-Length").size() + kLineExtra + length.size();
  }
  if (!sniffed_type.empty()) {
    size += std::string_view("Content-Type").size() + kLineExtra + sniffed_type.size();
  }
  if (!framing.connection.empty()) {
    size += std::string_view("Connection").size() + kLineExtra + framing.connection.size();
  }
  if (chunked) {
    size += std::string_view("Transfer-Encoding: chunked").size() + 2;
  }
  size += 2;

  const std::size_t start = out.size();
  out.resize(start + size);
  HeadWriter head(out.data() + start);
  head.put(http11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  head.put(code);
  head.put(' ');
  head.put(reason);
  head.put("\r\n");
  for (const HeaderMap::Field* field : sorted) {
    for (const std::string& value : field->values) {
      head.put(field->name);
      head.put(": ");
      head.put_value(trim_header_whitespace(value));
      head.put("\r\n");
    }
  }
  if (!date.empty()) {
    head.put_line("Date", date);
  }
  if (framing.automatic_length) {
    head.put_line("Content-Length", length);
  }
  if (!sniffed_type.empty()) {
    head.put_line("Content-Type", sniffed_type);
  }
  if (!framing.connection.empty()) {
    head.put_line("Connection", framing.connection);
  }
  if (chunked) {
    head.put_line("Transfer-Encoding", "chunked");
  }
  head.put("\r\n");
}

}  // namespace http
