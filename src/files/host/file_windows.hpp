#pragma once

#include <cstdint>

#include "http/timestamp.hpp"

namespace files::host {

// Whether an enumerated entry is listed as a directory, from its attributes and reparse tag as
// the Windows enumeration reports them: it must carry the directory attribute, and a symbolic
// link or a mount point (junction) is listed as a link, whatever it points to.
bool lists_as_directory(std::uint32_t attributes, std::uint32_t reparse_tag);

// The last-write time of a Windows file time (100-nanosecond ticks since 1601); the zero time
// when the host keeps none (a tick count of 0).
http::Timestamp timestamp_of_file_time(std::uint64_t ticks);

}  // namespace files::host
