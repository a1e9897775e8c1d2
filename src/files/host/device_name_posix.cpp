#include <string_view>

#include "files/file_name_rules.hpp"

namespace files {

// POSIX hosts have no device names that a bare file name could reach.
bool host_resolves_to_device(std::string_view /*element*/) { return false; }

}  // namespace files
