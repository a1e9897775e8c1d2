// Device names on Windows, as the host resolves a path element.

#include <windows.h>

#include <string>
#include <string_view>

#include "files/host/host.hpp"
#include "files/host/wide_text.hpp"

namespace files::host {

// The host marks a device by a full path in its device namespace: \\.\CON for con.txt on
// Windows 10. Whether a name with an extension reaches the device changed between Windows
// versions, so the host is asked instead of a rule being guessed here.
bool resolves_to_device(std::string_view element) {
  const auto wide = wide_from_utf8(element);
  if (!wide) {
    return false;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return false;  // no full path, so no device either
    }
    if (length < full.size()) {
      full.resize(length);
      return full.starts_with(L"\\\\.\\");
    }
    full.resize(length);  // the size asked for includes the terminating NUL
  }
}

}  // namespace files::host
