// Media types: reading and writing them with RFC 2231 values, and storing a host's entries.

#include "files/media_type.hpp"

#include <cstddef>
#include <utility>

#include "http/url_encoding.hpp"

namespace files {

namespace {

constexpr bool is_separator(unsigned char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=': return true;
    default: return false;
  }
}

constexpr bool is_token_byte(unsigned char c) { return c > 0x20 && c < 0x7F && !is_separator(c); }

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_left(text);
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

// Splits the longest token off the front of `text`; empty when it does not start with one.
std::string_view take_token(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_token_byte(static_cast<unsigned char>(text[length]))) {
    ++length;
  }
  const std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

bool is_valid_type(std::string_view type) {
  if (take_token(type).empty()) {
    return false;
  }
  if (type.empty()) {
    return true;
  }
  if (type.front() != '/') {
    return false;
  }
  type.remove_prefix(1);
  return !take_token(type).empty() && type.empty();
}

// A quoted string after its opening quote: a backslash makes the next byte literal. A line
// break inside, or a missing closing quote, makes it invalid.
std::optional<std::string> take_quoted_rest(std::string_view& text) {
  std::string value;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    if (c == '\r' || c == '\n') {
      return std::nullopt;
    }
    if (c == '\\' && i + 1 < text.size()) {
      ++i;
    }
    value.push_back(text[i]);
  }
  return std::nullopt;
}

std::optional<std::string> take_value(std::string_view& text) {
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    return take_quoted_rest(text);
  }
  const std::string_view token = take_token(text);
  if (token.empty()) {
    return std::nullopt;
  }
  return std::string(token);
}

// An RFC 2231 extended value: charset'language'percent-encoded-bytes. Only UTF-8 and US-ASCII
// are understood, and both are kept as the bytes they encode.
std::optional<std::string> decode_extended_value(std::string_view value) {
  const std::size_t first_quote = value.find('\'');
  if (first_quote == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t second_quote = value.find('\'', first_quote + 1);
  if (second_quote == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string charset = lower(value.substr(0, first_quote));
  if (charset != "utf-8" && charset != "us-ascii") {
    return std::nullopt;
  }
  return http::percent_decode(value.substr(second_quote + 1));
}

using Pieces = std::map<std::string, std::string>;

// Joins the pieces given for one parameter name: a single extended value ("name*") wins; else
// the numbered sections "name*0", "name*1", ... up to the first missing number, each either
// plain or, with a trailing "*", percent-encoded (only the first names a charset). Pieces that
// cannot be joined or decoded leave the parameter out.
std::optional<std::string> join_pieces(const std::string& name, const Pieces& pieces) {
  if (const auto single = pieces.find(name + "*"); single != pieces.end()) {
    return decode_extended_value(single->second);
  }
  std::string joined;
  bool any = false;
  for (std::size_t section = 0;; ++section) {
    const std::string plain_key = name + "*" + std::to_string(section);
    if (const auto plain = pieces.find(plain_key); plain != pieces.end()) {
      joined += plain->second;
      any = true;
      continue;
    }
    const auto encoded = pieces.find(plain_key + "*");
    if (encoded == pieces.end()) {
      break;
    }
    any = true;
    const auto decoded = section == 0 ? decode_extended_value(encoded->second)
                                      : http::percent_decode(encoded->second);
    if (decoded) {
      joined += *decoded;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  return joined;
}

// Stores a parameter unless the same name already holds a different value.
bool store(Pieces& into, std::string name, std::string value) {
  const auto [slot, inserted] = into.try_emplace(std::move(name), value);
  return inserted || slot->second == value;
}

bool needs_extended_form(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b > 0x7E) {
      return true;
    }
  }
  return false;
}

// An extended value's bytes are those of a token, less the three that the extended form itself
// gives a meaning.
constexpr http::EscapedBytes kExtendedValueEscapes = http::escaped_bytes([](unsigned char b) {
  return b <= 0x20 || b >= 0x7F || b == '*' || b == '\'' || b == '%' || is_separator(b);
});

void append_extended_value(std::string& out, std::string_view value) {
  out += "utf-8''";
  http::append_percent_escaped(out, value, kExtendedValueEscapes, http::HexCase::upper);
}

void append_quoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (char c : value) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

bool is_media_token(std::string_view text) { return !take_token(text).empty() && text.empty(); }

std::optional<MediaType> parse_media_type(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  MediaType result;
  result.type = lower(trim(value.substr(0, semicolon)));
  if (!is_valid_type(result.type)) {
    return std::nullopt;
  }
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon);

  // Names with a "*" are RFC 2231 pieces, gathered per base name and joined at the end.
  std::map<std::string, Pieces> pieces_by_name;
  while (!(rest = trim_left(rest)).empty()) {
    std::string_view cursor = rest;
    cursor.remove_prefix(1);  // the ";": every parameter starts with one
    cursor = trim_left(cursor);
    const std::string name = lower(take_token(cursor));
    if (name.empty()) {
      if (trim(rest) == ";") {
        break;  // a trailing ";" ends the list
      }
      return std::nullopt;
    }
    cursor = trim_left(cursor);
    if (cursor.empty() || cursor.front() != '=') {
      return std::nullopt;
    }
    cursor.remove_prefix(1);
    cursor = trim_left(cursor);
    auto parameter_value = take_value(cursor);
    if (!parameter_value) {
      return std::nullopt;
    }
    const std::size_t star = name.find('*');
    if (star == 0) {
      return std::nullopt;  // an RFC 2231 piece of no name
    }
    Pieces& into =
        star == std::string::npos ? result.parameters : pieces_by_name[name.substr(0, star)];
    if (!store(into, name, std::move(*parameter_value))) {
      return std::nullopt;
    }
    rest = trim_left(cursor);
    if (!rest.empty() && rest.front() != ';') {
      return std::nullopt;
    }
  }
  for (const auto& [name, pieces] : pieces_by_name) {
    if (auto joined = join_pieces(name, pieces)) {
      result.parameters[name] = std::move(*joined);
    }
  }
  return result;
}

std::string format_media_type(const MediaType& media_type) {
  std::string out = media_type.type;
  for (const auto& [name, value] : media_type.parameters) {
    out += "; ";
    out += name;
    if (needs_extended_form(value)) {
      out += "*=";
      append_extended_value(out, value);
    } else if (is_media_token(value)) {
      out += '=';
      out += value;
    } else {
      out += '=';
      append_quoted(out, value);
    }
  }
  return out;
}

std::optional<std::string> host_media_type(std::string_view value) {
  auto parsed = parse_media_type(value);
  if (!parsed) {
    return std::nullopt;
  }
  if (!value.starts_with("text/")) {
    return std::string(value);
  }
  const auto charset = parsed->parameters.find("charset");
  if (charset != parsed->parameters.end() && !charset->second.empty()) {
    return std::string(value);
  }
  parsed->parameters["charset"] = "utf-8";
  return format_media_type(*parsed);
}

}  // namespace files
