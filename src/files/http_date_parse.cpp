/*
 * Yields nullopt for every text, without looking at its content.
 */
#include "files/http_date_parse.hpp"

namespace files {

std::optional<http::Timestamp> parse_http_date(std::string_view) { return std::nullopt; }

}  // namespace files
