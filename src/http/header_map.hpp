#pragma once

#include <cstddef>
#include <span>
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
//
// A map lives for one message, and a connection makes several per request; the storage of a
// map that ends (its fields with their strings) goes to a small spare list of the thread and is
// taken up by the next map made there, so that a typical request allocates nothing for its
// headers.
class HeaderMap {
 public:
  struct Field {
    std::string name;
    std::vector<std::string> values;
  };

  HeaderMap();
  ~HeaderMap();
  HeaderMap(const HeaderMap& other);
  HeaderMap& operator=(const HeaderMap& other);
  HeaderMap(HeaderMap&& other) noexcept;
  HeaderMap& operator=(HeaderMap&& other) noexcept;

  // Replaces every earlier value of the name.
  void set(std::string_view name, std::string_view value);
  // Appends a value to the name's list.
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  void clear() { count_ = 0; }

  // The first value of the name, or the empty string.
  [[nodiscard]] std::string_view get(std::string_view name) const;
  // Every value of the name, or nullptr when it is absent.
  [[nodiscard]] const std::vector<std::string>* values(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return values(name) != nullptr; }

  [[nodiscard]] std::span<const Field> fields() const { return {fields_.data(), count_}; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

 private:
  void append_field(std::string_view name, std::string_view value);
  Field* find(std::string_view canonical_name);
  [[nodiscard]] const Field* find(std::string_view canonical_name) const;

  // The first count_ fields are the map; the ones after them are storage kept for reuse.
  std::vector<Field> fields_;
  std::size_t count_ = 0;
};

}  // namespace http
