#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// "content-type" -> "Content-Type": the first letter and every letter after '-' upper case, the
// rest lower case. A name holding a byte that is not a token byte (a space, say) is returned
// unchanged, so that it can be refused later exactly as received.
std::string canonical_header_name(std::string_view name);

// Header fields by canonical name, each name with its values in the order they were added.
// Names are few per message, so a flat vector beats a hash map here.
class HeaderMap {
 public:
  struct Field {
    std::string name;
    std::vector<std::string> values;
  };

  // Replaces every earlier value of the name.
  void set(std::string_view name, std::string_view value);
  // Appends a value to the name's list.
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  void clear() { fields_.clear(); }

  // The first value of the name, or the empty string.
  [[nodiscard]] std::string_view get(std::string_view name) const;
  // Every value of the name, or nullptr when it is absent.
  [[nodiscard]] const std::vector<std::string>* values(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return values(name) != nullptr; }

  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

 private:
  static constexpr std::size_t kExpectedFields = 8;

  void append_field(std::string_view name, std::string_view value);
  Field* find(std::string_view canonical_name);
  [[nodiscard]] const Field* find(std::string_view canonical_name) const;

  std::vector<Field> fields_;
};

}  // namespace http
