// The rules that choose among the registry's content-type declarations.

#include "files/host/registry_content_types.hpp"

#include <string>

namespace files::host {

// Plain string rules: one admits a subkey by its name, the other turns its stored value into a
// pair or drops it.
bool is_extension_class_name(std::string_view name) {
  return name.size() >= 2 && name.front() == '.';
}

std::optional<HostContentType> declared_content_type(std::string_view name,
                                                     std::string_view stored_value) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  const std::string_view value = stored_value.substr(0, stored_value.find('\0'));
  // The match is exact: "text/plain;charset=utf-8", without the space, is kept.
  if (name == ".js" && (value == "text/plain" || value == "text/plain; charset=utf-8")) {
    return std::nullopt;
  }
  return HostContentType{std::string(name), std::string(value)};
}

}  // namespace files::host
