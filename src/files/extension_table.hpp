#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/mime_types.hpp"

namespace files {

// Extension to media type, as two mappings: one keyed by extensions as registered, one keyed by
// their lower-cased form. Lower-casing maps ASCII 'A'-'Z' to 'a'-'z' and leaves every other
// byte as it is. Immutable once constructed, so any number of threads may read it.
class ExtensionTable {
 public:
  // The built-in entries, then each host entry that passes the acceptance rules, in order; a
  // later entry for a key replaces the earlier one, and a rejected one leaves it as it was.
  explicit ExtensionTable(std::span<const HostContentType> host_entries = {});

  // The exact mapping's type, else the lower-case mapping's, else "". The view lives as long
  // as the table.
  [[nodiscard]] std::string_view lookup(std::string_view extension) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Mapping = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  void store(std::string_view extension, const std::string& media_type);

  Mapping exact_;
  Mapping lower_case_;
};

// Extensions are lower-cased for the lower-case mapping by this rule.
std::string lower_case_extension(std::string_view extension);

// An extension table built on first use from a host source, exactly once however many threads
// ask at the same time; callers that arrive during the build wait for it.
class LazyExtensionTable {
 public:
  using Source = std::function<std::vector<HostContentType>()>;

  explicit LazyExtensionTable(Source source) : source_(std::move(source)) {}

  const ExtensionTable& get();

 private:
  Source source_;
  std::once_flag built_;
  std::optional<ExtensionTable> table_;
};

// The process's table, from the host's own declarations.
const ExtensionTable& process_extension_table();

// ".gz" for "archive.tar.gz", "" for "README", "." for a name ending in a full stop.
std::string_view extension_of(std::string_view name);

// The media type the process's table registers for an extension, or "" when there is none.
// Builds the table on first use.
std::string_view lookup_content_type(std::string_view extension);

}  // namespace files
