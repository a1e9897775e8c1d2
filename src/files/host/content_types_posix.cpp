#include "files/mime_types.hpp"

namespace files {

std::vector<HostContentType> read_host_content_types() {
  return read_mime_types_file("/etc/mime.types");
}

}  // namespace files
