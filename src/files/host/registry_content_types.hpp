#pragma once

#include <optional>
#include <string_view>

#include "files/mime_types.hpp"

namespace files::host {

// The Windows registry's classes declare a media type for a file-name extension through a
// subkey named like ".csv" and its "Content Type" value. These are the rules that choose among
// them, apart from the registry calls themselves.

// A subkey named like an extension: at least two characters, the first a ".".
bool is_extension_class_name(std::string_view name);

// The pair a class declares, from its "Content Type" string as stored (UTF-8). Only the text up
// to the first NUL counts. A ".js" class declaring plain text, which many Windows machines
// carry, is ignored so that scripts keep their JavaScript type; none is returned for it.
std::optional<HostContentType> declared_content_type(std::string_view name,
                                                     std::string_view stored_value);

}  // namespace files::host
