// Random bytes on POSIX: getrandom(2).

#include <sys/random.h>

#include <cerrno>

#include "files/host/host.hpp"

namespace files::host {

// Loops over getrandom until the buffer is full, since one call may return fewer bytes than asked.
bool random_fill(std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered anything; ask again.
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace files::host
