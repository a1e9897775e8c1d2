#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "files/host/host.hpp"
#include "http/log_sink.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "http/timestamp.hpp"

namespace files {

// Answers a directory without an index page: 304, the listing page, or 500 when the directory
// cannot be read.
asio::awaitable<void> serve_directory_listing(http::ReplyWriter& reply,
                                              const http::Request& request, host::File& directory,
                                              http::Timestamp modified, const http::LogSink& log);

// Ascending by bare name (before any "/" is added), byte by byte as unsigned bytes, so that a
// name sorts before every longer name it is a prefix of.
void sort_entries(std::vector<host::DirEntry>& entries);

// The name, followed by "/" for a directory.
std::string listing_display_name(const host::DirEntry& entry);

// The link target of a name, the URL that its href names: path percent-encoded, a file named
// "*" kept as it is, "./" in front when a ":" before the first "/" could make a browser read the
// link as a URL scheme, and "/" after a directory's name.
void append_listing_link_target(std::string& out, std::string_view name, bool is_directory);
// The same for a display name, a directory's ending in "/".
std::string listing_link_target(std::string_view display_name);

// One line of the page: <a href="TARGET">TEXT</a> and a line feed, the text HTML-escaped and
// each "&" of the target written as "&amp;".
void append_listing_line(std::string& out, const host::DirEntry& entry);

// The whole page for entries already in listing order.
std::string render_listing_page(const std::vector<host::DirEntry>& sorted_entries);

}  // namespace files
