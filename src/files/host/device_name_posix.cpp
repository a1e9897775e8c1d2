// Device names on POSIX, where no bare file name reaches a device.

#include <string_view>

#include "files/host/host.hpp"

namespace files::host {

// POSIX hosts have no device names that a bare file name could reach.
bool resolves_to_device(std::string_view /*element*/) { return false; }

}  // namespace files::host
