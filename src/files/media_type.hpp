#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// A media type as RFC 2045 reads it, with RFC 2231 continuations and extended values already
// decoded. `type` is "type/subtype" (or a lone token) in lower case; parameter names are lower
// case and kept in ascending byte order.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> parameters;
};

// A token: bytes 0x21-0x7E other than ()<>@,;:\"/[]?=
bool is_media_token(std::string_view text);

// Fails when the type is not token or token/token, when a parameter is malformed, or when a
// parameter name is given twice with different values.
std::optional<MediaType> parse_media_type(std::string_view value);

// Writes the type, then "; name=value" for each parameter in name order. Values outside
// printable ASCII are written as RFC 2231 extended values, other non-tokens as quoted strings.
std::string format_media_type(const MediaType& media_type);

// The type the extension table stores for a media type read from the host, or nullopt when the
// value is not a valid media type. A "text/" value without a charset gets charset=utf-8, since
// the files served are expected to be UTF-8 and browsers otherwise guess; every other value is
// stored exactly as read.
std::optional<std::string> host_media_type(std::string_view value);

}  // namespace files
