#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace files {

// One extension and the media type the host declares for it, as the host wrote them.
struct HostContentType {
  std::string extension;  // with its leading "."
  std::string media_type;

  friend bool operator==(const HostContentType&, const HostContentType&) = default;
};

// Lines of "type/subtype ext1 ext2 ...", fields separated by white space; a field starting
// with "#" starts a comment that runs to the end of the line. Yields one pair per extension,
// in file order, each extension given its leading ".".
std::vector<HostContentType> parse_mime_types(std::string_view text);

}  // namespace files
