// The text of a mime.types file read into extension and media type pairs.

#include "files/mime_types.hpp"

#include <cstddef>
#include <utility>

namespace files {

namespace {

// Newline is absent because parse_mime_types cuts lines there first; "\r" counts, so a CRLF file
// leaves none on the last extension.
constexpr bool is_field_separator(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The white-space separated fields of one line, up to a comment.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && is_field_separator(line[at])) {
      ++at;
    }
    // "#" is tested only where a field starts: "a#b" stays one field, while "a #b" yields just
    // "a".
    if (at == line.size() || line[at] == '#') {
      return fields;
    }
    const std::size_t start = at;
    while (at < line.size() && !is_field_separator(line[at])) {
      ++at;
    }
    fields.push_back(line.substr(start, at - start));
  }
}

}  // namespace

std::vector<HostContentType> parse_mime_types(std::string_view text) {
  std::vector<HostContentType> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a final newline, end + 1 would wrap to 0 and repeat the same text forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    const std::vector<std::string_view> fields = fields_of(line);
    // Field 0 is the type, so blank lines and types without extensions add nothing; repeated
    // extensions are all kept.
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string extension;
      extension.reserve(fields[i].size() + 1);
      extension.push_back('.');
      extension.append(fields[i]);
      entries.push_back({std::move(extension), std::string(fields[0])});
    }
  }
  return entries;
}

}  // namespace files
