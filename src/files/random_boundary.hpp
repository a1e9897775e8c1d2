#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "files/host/host.hpp"

namespace files {

// Every boundary has this many characters, so a body's length is known before its boundary is.
inline constexpr std::size_t kBoundaryLength = 60;

// Fills the buffer from a cryptographically secure source; false when it cannot.
using RandomFill = bool (*)(std::span<std::byte> buffer);

// A fresh multipart boundary: 30 random bytes as 60 lower-case hexadecimal characters. Throws
// std::runtime_error when the source fails; the request is then abandoned before anything is
// sent, since a guessable boundary could be forged inside a part.
std::string random_boundary(RandomFill fill = host::random_fill);

}  // namespace files
