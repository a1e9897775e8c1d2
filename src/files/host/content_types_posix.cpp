// The host's content types on POSIX: the system's mime.types file.

#include "files/host/host.hpp"

namespace files::host {

std::vector<HostContentType> read_content_types() {
  return read_mime_types_file("/etc/mime.types");
}

}  // namespace files::host
