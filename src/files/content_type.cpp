/*
 * Takes a name's extension by scanning back from its end, and resolves extensions through the
 * process-wide table.
 */
#include "files/content_type.hpp"

#include <cstddef>

#include "files/extension_table.hpp"

namespace files {

std::string_view extension_of(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    // A separator ends the scan, so "a.d/file" has no extension.
    if (c == '/' || c == '\\') {
      return {};
    }
    if (c == '.') {
      return name.substr(i - 1);
    }
  }
  return {};
}

std::string_view lookup_content_type(std::string_view extension) {
  return process_extension_table().lookup(extension);
}

}  // namespace files
