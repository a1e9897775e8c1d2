#include "http/content_sniff.hpp"

namespace http {

std::string_view sniff_content_type(std::string_view) { return "application/octet-stream"; }

}  // namespace http
