// UTF-8 to and from the wide text of the Windows calls.

#include <windows.h>

#include <climits>
#include <cstddef>

#include "files/host/wide_text.hpp"

namespace files::host {

// Each conversion calls the system twice, first without an output buffer to learn the length, then
// to fill a string of exactly that size.
std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  // The system call fails on a zero length, so empty text is answered here, distinct from nullopt.
  if (text.empty()) {
    return std::wstring();
  }
  if (text.size() > INT_MAX) {
    return std::nullopt;
  }
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    return std::nullopt;
  }
  // The length counts no added terminator, because the input size is passed explicitly.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
  // Text too long for an int gives the same empty result as empty text.
  if (text.empty() || text.size() > INT_MAX) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return {};
  }
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace files::host
