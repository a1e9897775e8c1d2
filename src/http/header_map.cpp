// The header map, and the spare storage that ended maps leave their thread for the next ones.

#include "http/header_map.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "http/thread_cache.hpp"
#include "http/token.hpp"

namespace http {
namespace {

using Storage = std::vector<HeaderMap::Field>;

constexpr std::size_t kExpectedFields = 8;
// What a thread keeps for the maps to come: a few maps' worth, and no map that grew large, so
// that one unusual request does not leave its memory behind.
constexpr std::size_t kSpareMapsPerThread = 16;
constexpr std::size_t kMostFieldsKept = 32;
constexpr std::size_t kMostTextBytesKept = 4096;

// Set when the thread's spare list is gone, for maps that end after it at the thread's exit.
thread_local bool spare_storage_gone = false;

struct SpareStorage {
  std::vector<Storage> maps;
  SpareStorage() = default;
  SpareStorage(const SpareStorage&) = delete;
  SpareStorage& operator=(const SpareStorage&) = delete;
  ~SpareStorage() { spare_storage_gone = true; }
};

SpareStorage* spare_storage() {
  if (spare_storage_gone) {
    return nullptr;
  }
  return &thread_cache<SpareStorage>();
}

Storage take_storage() {
  SpareStorage* spare = spare_storage();
  if (spare == nullptr || spare->maps.empty()) {
    return {};
  }
  Storage storage = std::move(spare->maps.back());
  spare->maps.pop_back();
  return storage;
}

bool worth_keeping(const Storage& storage) {
  if (storage.capacity() == 0 || storage.size() > kMostFieldsKept) {
    return false;
  }
  std::size_t bytes = 0;
  for (const auto& field : storage) {
    bytes += field.name.capacity();
    for (const auto& value : field.values) {
      bytes += value.capacity();
    }
  }
  return bytes <= kMostTextBytesKept;
}

void give_back(Storage&& storage) {
  SpareStorage* spare = spare_storage();
  if (spare != nullptr && spare->maps.size() < kSpareMapsPerThread && worth_keeping(storage)) {
    spare->maps.push_back(std::move(storage));
  }
}

// A name holding a non-token byte counts as canonical: it is kept exactly as received.
bool is_canonical(std::string_view name) {
  bool canonical = true;
  bool upper = true;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_token_byte(byte)) {
      return true;
    }
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) {
      canonical = false;
    }
    upper = c == '-';
  }
  return canonical;
}

// Each byte's canonical form where it starts a word (the first byte, and each after '-') and
// inside one; 0 for a byte that is not a token byte.
struct CanonicalForms {
  std::array<char, 256> starting{};
  std::array<char, 256> inside{};
};

constexpr CanonicalForms kCanonicalForms = [] {
  CanonicalForms forms;
  for (unsigned c = 0; c < 256; ++c) {
    if (!is_token_byte(static_cast<unsigned char>(c))) {
      continue;
    }
    const auto byte = static_cast<char>(c);
    forms.starting[c] = (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 32) : byte;
    forms.inside[c] = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : byte;
  }
  return forms;
}();

// Writes the canonical form of a name into a string, in the room the string already has.
void assign_canonical_name(std::string& out, std::string_view name) {
  // One pass, one look-up per byte: each byte is put into canonical case as it is checked, and a
  // non-token byte anywhere puts the name back as it was received.
  out.resize(name.size());
  char* const written = out.data();
  bool starting = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const char canonical = starting ? kCanonicalForms.starting[byte] : kCanonicalForms.inside[byte];
    if (canonical == 0) {
      out.assign(name);
      return;
    }
    written[i] = canonical;
    starting = canonical == '-';
  }
}

// Finds the stored field of a name given by a caller without building a string: canonical
// names (what every caller in this system passes) compare exactly, others ignoring case. An
// exact match is a match either way, so the decision is only needed for a near miss.
template <class Field>
Field* find_field(std::span<Field> fields, std::string_view name) {
  for (auto& field : fields) {
    if (field.name.size() != name.size()) {
      continue;
    }
    if (std::string_view(field.name) == name) {
      return &field;
    }
    if (equals_ignoring_ascii_case(field.name, name) && !is_canonical(name)) {
      return &field;
    }
  }
  return nullptr;
}

}  // namespace

std::string canonical_header_name(std::string_view name) {
  std::string result;
  assign_canonical_name(result, name);
  return result;
}

HeaderMap::HeaderMap() : fields_(take_storage()) {}

HeaderMap::~HeaderMap() { give_back(std::move(fields_)); }

HeaderMap::HeaderMap(const HeaderMap& other) : HeaderMap() { *this = other; }

HeaderMap& HeaderMap::operator=(const HeaderMap& other) {
  if (this == &other) {
    return *this;
  }
  if (fields_.size() < other.count_) {
    fields_.resize(other.count_);
  }
  // Element by element, so that the strings already here keep their room.
  for (std::size_t i = 0; i < other.count_; ++i) {
    fields_[i].name = other.fields_[i].name;
    fields_[i].values = other.fields_[i].values;
  }
  count_ = other.count_;
  return *this;
}

HeaderMap::HeaderMap(HeaderMap&& other) noexcept
    : fields_(std::move(other.fields_)), count_(std::exchange(other.count_, 0)) {}

HeaderMap& HeaderMap::operator=(HeaderMap&& other) noexcept {
  // The other map keeps this one's storage, to be used again or given back when it ends.
  std::swap(fields_, other.fields_);
  count_ = std::exchange(other.count_, 0);
  return *this;
}

HeaderMap::Field* HeaderMap::find(std::string_view name) {
  return find_field(std::span<Field>(fields_.data(), count_), name);
}

const HeaderMap::Field* HeaderMap::find(std::string_view name) const {
  return find_field(fields(), name);
}

void HeaderMap::append_field(std::string_view name, std::string_view value) {
  if (count_ == fields_.capacity()) {
    // Growing moves the fields, and the texts may view one of them: they are taken first, and
    // appended once there is room.
    const std::string name_copy(name);
    const std::string value_copy(value);
    fields_.reserve(std::max(kExpectedFields, 2 * fields_.capacity()));
    append_field(name_copy, value_copy);
    return;
  }
  if (count_ == fields_.size()) {
    fields_.emplace_back();
  }
  // A field kept from an earlier map keeps its strings, which are written in the room they have.
  Field& field = fields_[count_++];
  assign_canonical_name(field.name, name);
  field.values.resize(1);
  field.values.front().assign(value);
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  if (Field* field = find(name)) {
    auto& values = field->values;
    if (values.size() == 1) {
      values.front().assign(value);  // in the room of the value it replaces
    } else {
      values.assign(1, std::string(value));
    }
    return;
  }
  append_field(name, value);
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  if (Field* field = find(name)) {
    field->values.emplace_back(value);
    return;
  }
  append_field(name, value);
}

void HeaderMap::erase(std::string_view name) {
  // Names are unique in the map, so at most one field goes; it moves behind the map's fields,
  // where its strings wait to be used again.
  Field* field = find(name);
  if (field != nullptr) {
    const auto position = fields_.begin() + (field - fields_.data());
    std::rotate(position, position + 1, fields_.begin() + static_cast<std::ptrdiff_t>(count_));
    --count_;
  }
}

std::string_view HeaderMap::get(std::string_view name) const {
  const Field* field = find(name);
  if (field == nullptr || field->values.empty()) {
    return {};
  }
  return field->values.front();
}

const std::vector<std::string>* HeaderMap::values(std::string_view name) const {
  const Field* field = find(name);
  return field == nullptr ? nullptr : &field->values;
}

}  // namespace http
