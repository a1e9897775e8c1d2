#include "files/content_type.hpp"

namespace files {

std::string_view extension_of(std::string_view) { return {}; }
std::string_view lookup_content_type(std::string_view) { return {}; }

}  // namespace files
