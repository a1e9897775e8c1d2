#include "http/header_map.hpp"

#include <algorithm>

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

// Compares a name given by a caller with a stored canonical name without building a string.
bool matches(std::string_view stored, std::string_view name) {
  if (is_canonical(name)) {
    return stored == name;
  }
  return equals_ignoring_ascii_case(stored, name);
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

HeaderMap::Field* HeaderMap::find(std::string_view name) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& field) { return matches(field.name, name); });
  return it == fields_.end() ? nullptr : &*it;
}

const HeaderMap::Field* HeaderMap::find(std::string_view name) const {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& field) { return matches(field.name, name); });
  return it == fields_.end() ? nullptr : &*it;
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
  std::erase_if(fields_, [&](const Field& field) { return matches(field.name, name); });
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
