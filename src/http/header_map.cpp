#include "http/header_map.hpp"

#include <utility>

#include "http/token.hpp"

namespace http {
namespace {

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

// Finds the stored field of a name given by a caller without building a string: canonical
// names (what every caller in this system passes) compare exactly, others ignoring case. An
// exact match is a match either way, so the decision is only needed for a near miss.
template <class Fields>
auto find_field(Fields& fields, std::string_view name) -> decltype(fields.data()) {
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
  std::string result(name);
  if (is_canonical(name)) {
    return result;
  }
  bool upper = true;
  for (char& c : result) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
    upper = c == '-';
  }
  return result;
}

HeaderMap::Field* HeaderMap::find(std::string_view name) { return find_field(fields_, name); }

void HeaderMap::append_field(std::string_view name, std::string_view value) {
  if (fields_.capacity() == 0) {
    fields_.reserve(kExpectedFields);  // one allocation for a typical message
  }
  // Both texts are taken before the map grows, since they may view a field of the map itself;
  // they are moved in, where a braced list of values would copy them once more.
  std::string canonical_name = canonical_header_name(name);
  std::string first_value(value);
  Field& field = fields_.emplace_back();
  field.name = std::move(canonical_name);
  field.values.push_back(std::move(first_value));
}

const HeaderMap::Field* HeaderMap::find(std::string_view name) const {
  return find_field(fields_, name);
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
  // Names are unique in the map, so at most one field goes.
  Field* field = find(name);
  if (field != nullptr) {
    fields_.erase(fields_.begin() + (field - fields_.data()));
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
