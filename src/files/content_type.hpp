#pragma once

#include <string_view>

namespace files {

// ".gz" for "archive.tar.gz", "" for "README", "." for a name ending in a full stop.
std::string_view extension_of(std::string_view name);

// The media type registered for an extension, or "" when there is none. Builds the extension
// table on first use.
std::string_view lookup_content_type(std::string_view extension);

}  // namespace files
