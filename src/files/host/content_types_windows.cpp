// The host's content types on Windows: the registry's extension classes.

#include <windows.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/host/host.hpp"
#include "files/host/registry_content_types.hpp"
#include "files/host/wide_text.hpp"

namespace files::host {

namespace {

// Every subkey name of the classes root, all of them before any is used; none at all when the
// enumeration fails before its end, since a partial list would depend on where it broke off.
std::optional<std::vector<std::wstring>> class_names() {
  std::vector<std::wstring> names;
  std::array<wchar_t, 256> name{};  // key names are at most 255 characters
  for (DWORD index = 0;; ++index) {
    auto length = static_cast<DWORD>(name.size());
    const LSTATUS status = ::RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name.data(), &length, nullptr,
                                           nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      return names;
    }
    if (status != ERROR_SUCCESS) {
      return std::nullopt;
    }
    names.emplace_back(name.data(), length);
  }
}

// The "Content Type" string of one class as stored, environment references unexpanded; none
// when the class cannot be opened or the value is missing, not a string or cannot be read.
std::optional<std::wstring> content_type_value(const std::wstring& class_name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, class_name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = ::RegQueryValueExW(key, L"Content Type", nullptr, &type, nullptr, &size);
  std::wstring value;
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    value.resize(size / sizeof(wchar_t));
    status = ::RegQueryValueExW(key, L"Content Type", nullptr, &type,
                                reinterpret_cast<BYTE*>(value.data()), &size);
    value.resize(size / sizeof(wchar_t));
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<HostContentType> read_content_types() {
  std::vector<HostContentType> entries;
  const auto names = class_names();
  if (!names) {
    return entries;
  }
  for (const std::wstring& wide_name : *names) {
    const std::string name = utf8_from_wide(wide_name);
    if (!is_extension_class_name(name)) {
      continue;
    }
    const auto value = content_type_value(wide_name);
    if (!value) {
      continue;
    }
    if (auto entry = declared_content_type(name, utf8_from_wide(*value))) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

}  // namespace files::host
