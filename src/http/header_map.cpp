#include "http/header_map.hpp"

#include "http/token.hpp"

namespace http {
namespace {

bool is_canonical(std::string_view name) {
  for (char c : name) {
    if (!is_token_byte(static_cast<unsigned char>(c))) {
      return true;  // left as received
    }
  }
  bool upper = true;
  for (char c : name) {
    if (upper && c >= 'a' && c <= 'z') {
      return false;
    }
    if (!upper && c >= 'A' && c <= 'Z') {
      return false;
    }
    upper = c == '-';
  }
  return true;
}

// Finds the stored field of a name given by a caller without building a string: canonical
// names (what every caller in this system passes) compare exactly, others ignoring case.
template <class Fields>
auto find_field(Fields& fields, std::string_view name) -> decltype(fields.data()) {
  const bool exact = is_canonical(name);
  for (auto& field : fields) {
    if (exact ? field.name == name : equals_ignoring_ascii_case(field.name, name)) {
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

const HeaderMap::Field* HeaderMap::find(std::string_view name) const {
  return find_field(fields_, name);
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  if (Field* field = find(name)) {
    field->values.assign(1, std::string(value));
    return;
  }
  fields_.push_back(Field{canonical_header_name(name), {std::string(value)}});
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  if (Field* field = find(name)) {
    field->values.emplace_back(value);
    return;
  }
  fields_.push_back(Field{canonical_header_name(name), {std::string(value)}});
}

void HeaderMap::erase(std::string_view name) {
  const bool exact = is_canonical(name);
  std::erase_if(fields_, [&](const Field& field) {
    return exact ? field.name == name : equals_ignoring_ascii_case(field.name, name);
  });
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
