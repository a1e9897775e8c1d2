// The extension table: built-in and host entries, the lookup, and a file name's extension.

#include "files/extension_table.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "files/host/host.hpp"
#include "files/media_type.hpp"

namespace files {

namespace {

// Resolves a file name's extension to a media type, with host declarations layered over a fixed
// list. The process-wide table is filled on the first lookup and only read afterwards. Each
// registration goes into an exact-case and a lower-cased mapping, and a lookup tries them in that
// order.
struct BuiltIn {
  std::string_view extension;
  std::string_view media_type;
};

// Keys are already lower case, so each serves both mappings as it stands.
constexpr BuiltIn kBuiltIns[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

constexpr char lower_case_byte(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string lower_case_extension(std::string_view extension) {
  std::string lowered(extension);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower_case_byte);
  return lowered;
}

ExtensionTable::ExtensionTable(std::span<const HostContentType> host_entries) {
  for (const BuiltIn& entry : kBuiltIns) {
    store(entry.extension, std::string(entry.media_type));
  }
  for (const HostContentType& entry : host_entries) {
    if (auto media_type = host_media_type(entry.media_type)) {
      store(entry.extension, *media_type);
    }
  }
}

// The two mappings can disagree on purpose: a host entry ".JPG" leaves the exact ".jpg" at
// image/jpeg but replaces the lower-cased ".jpg", so a lookup of ".Jpg" then yields the host's
// type.
void ExtensionTable::store(std::string_view extension, const std::string& media_type) {
  exact_.insert_or_assign(std::string(extension), media_type);
  lower_case_.insert_or_assign(lower_case_extension(extension), media_type);
}

std::string_view ExtensionTable::lookup(std::string_view extension) const {
  if (const auto exact = exact_.find(extension); exact != exact_.end()) {
    return exact->second;
  }
  // Extensions are short: lower-case them on the stack so that a miss allocates nothing.
  std::array<char, 64> buffer{};
  // Declared outside the branch because `lowered` may view it until the find below is done.
  std::string long_extension;
  std::string_view lowered;
  if (extension.size() <= buffer.size()) {
    std::transform(extension.begin(), extension.end(), buffer.begin(), lower_case_byte);
    lowered = std::string_view(buffer.data(), extension.size());
  } else {
    long_extension = lower_case_extension(extension);
    lowered = long_extension;
  }
  if (const auto found = lower_case_.find(lowered); found != lower_case_.end()) {
    return found->second;
  }
  return {};
}

const ExtensionTable& LazyExtensionTable::get() {
  // If the source or the build throws, the flag stays unset and the next caller tries again; once
  // this returns, the table is set for every thread.
  std::call_once(built_, [this] { table_.emplace(source_()); });
  return *table_;
}

const ExtensionTable& process_extension_table() {
  // Never destroyed: worker threads may still look types up while the process exits.
  static auto* const table = new LazyExtensionTable(host::read_content_types);
  return table->get();
}

// Scans from the end, so a separator met before any full stop means no extension: "v1.2/README"
// gives "", while ".profile" gives the whole name. The result views into `name` and must not
// outlive it.
std::string_view extension_of(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/' || c == '\\') {
      return {};
    }
    if (c == '.') {
      return name.substr(i - 1);
    }
  }
  return {};
}

// The returned view stays valid for the rest of the process, since the table is neither changed
// nor destroyed.
std::string_view lookup_content_type(std::string_view extension) {
  return process_extension_table().lookup(extension);
}

}  // namespace files
