// The directory listing: entries sorted by name and written as links of a <pre> page.

#include "files/directory_listing.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "files/content_reply.hpp"
#include "files/preconditions.hpp"
#include "http/blocking_calls.hpp"
#include "http/html_escape.hpp"
#include "http/reply_writer.hpp"
#include "http/url_encoding.hpp"

namespace files {
namespace {

constexpr std::string_view kPageStart = "<pre>\n";
constexpr std::string_view kPageEnd = "</pre>\n";

// Lines are handed to the reply in pieces of at most the reply's body buffer. Pieces no larger
// than that buffer leave the wire exactly as line-by-line writes would (the framing fills the
// buffer to the brim before it emits a chunk), while a large directory costs one write per
// piece instead of one per entry.
constexpr std::size_t kPieceSize = http::kBodyBufferSize;

constexpr std::size_t kKeyBytes = sizeof(std::uint64_t);

// An entry's place in the sort: the first bytes of its name as a big-endian number (compared
// as unsigned bytes, as the listing orders names), so that most comparisons are one integer
// compare, and the index of the entry, so that the sort moves these small records instead of
// the entries themselves.
struct SortKey {
  std::uint64_t leading_bytes = 0;
  std::uint32_t index = 0;
};

std::uint64_t leading_bytes(std::string_view name) {
  // Missing bytes count as 0, below every byte a name can hold, so a name that is a prefix of
  // another sorts first, as in a byte-wise comparison.
  std::uint64_t key = 0;
  const std::size_t count = std::min(name.size(), kKeyBytes);
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    key <<= 8U;
    if (i < count) {
      key |= static_cast<unsigned char>(name[i]);
    }
  }
  return key;
}

// The bytes that every name starts with. They decide nothing, so the keys are taken from the
// bytes after them: names numbered in sequence ("img-00001.jpg", ...) would otherwise share
// their whole key and leave every comparison to the names themselves.
std::size_t shared_start_length(const std::vector<host::DirEntry>& entries) {
  if (entries.empty()) {
    return 0;
  }
  const std::string_view first = entries.front().name;
  std::size_t length = first.size();
  for (const host::DirEntry& entry : entries) {
    const std::string_view name(entry.name);
    length = std::min(length, name.size());
    length = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length),
                      name.begin())
            .first -
        first.begin());
    if (length == 0) {
      break;
    }
  }
  return length;
}

}  // namespace

void sort_entries(std::vector<host::DirEntry>& entries) {
  const std::size_t skipped = shared_start_length(entries);
  std::vector<SortKey> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys[i] = {leading_bytes(std::string_view(entries[i].name).substr(skipped)),
               static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&entries](const SortKey& a, const SortKey& b) {
    if (a.leading_bytes != b.leading_bytes) {
      return a.leading_bytes < b.leading_bytes;
    }
    // The character traits of char compare as unsigned bytes (memcmp), the order wanted.
    return std::string_view(entries[a.index].name) < std::string_view(entries[b.index].name);
  });
  std::vector<host::DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const SortKey& key : keys) {
    sorted.push_back(std::move(entries[key.index]));
  }
  entries = std::move(sorted);
}

std::string listing_display_name(const host::DirEntry& entry) {
  std::string name;
  name.reserve(entry.name.size() + 1);
  name.append(entry.name);
  if (entry.is_directory) {
    name.push_back('/');
  }
  return name;
}

void append_listing_link_target(std::string& out, std::string_view name, bool is_directory) {
  if (!is_directory && name == "*") {
    out.push_back('*');
    return;
  }
  // Encoding leaves ":" and "/" as they are, so the name tells where they fall.
  const std::string_view first_segment = name.substr(0, name.find('/'));
  if (first_segment.find(':') != std::string_view::npos) {
    out.append("./");
  }
  http::append_percent_encoded_path(out, name);
  if (is_directory) {
    out.push_back('/');
  }
}

std::string listing_link_target(std::string_view display_name) {
  const bool is_directory = display_name.ends_with('/');
  if (is_directory) {
    display_name.remove_suffix(1);
  }
  std::string target;
  target.reserve(display_name.size() + 3);
  append_listing_link_target(target, display_name, is_directory);
  return target;
}

void append_listing_line(std::string& out, const host::DirEntry& entry) {
  // Names hold no "/", and the "/" of a directory passes escaping unchanged, so the line is made
  // from the bare name without building the display name.
  const std::string_view name = entry.name;
  out.append("<a href=\"");
  if (name.find('&') == std::string_view::npos) {
    append_listing_link_target(out, name, entry.is_directory);
  } else {
    // In the attribute the target is HTML text, where "&" would start a character reference
    // ("&copy.txt" would lead to a name with the copyright sign). Of the bytes that path
    // encoding lets through, "&" is the only one that escaping changes.
    std::string target;
    append_listing_link_target(target, name, entry.is_directory);
    http::append_html_escaped(out, target);
  }
  out.append("\">");
  http::append_html_escaped(out, name);
  if (entry.is_directory) {
    out.push_back('/');
  }
  out.append("</a>\n");
}

std::string render_listing_page(const std::vector<host::DirEntry>& sorted_entries) {
  std::string page(kPageStart);
  for (const host::DirEntry& entry : sorted_entries) {
    append_listing_line(page, entry);
  }
  page.append(kPageEnd);
  return page;
}

asio::awaitable<void> serve_directory_listing(http::ReplyWriter& reply,
                                              const http::Request& request, host::File& directory,
                                              http::Timestamp modified, const http::LogSink& log) {
  // Unlike a file's, the listing's 304 carries no Last-Modified.
  if (check_if_modified_since(request, modified) == Condition::fails) {
    reply.set_status(304);
    co_return;
  }
  http::HeaderMap& headers = reply.header();
  set_last_modified(headers, modified);

  // Reading a directory has no form that cannot wait, and a directory the kernel has not read
  // yet makes it wait for the disk or the network: it is read on a blocking thread, always.
  auto entries = co_await http::run_blocking([&directory] { return directory.read_directory(); });
  if (!entries) {
    if (log) {
      log("http: error reading directory: " + entries.error().text());
    }
    // Named: g++ 12 frees a braced temporary with a string inside a co_await expression twice.
    const Refusal refusal{500, "Error reading directory", {}};
    co_await send_refusal(reply, headers, refusal);
    co_return;
  }
  sort_entries(*entries);

  headers.set("Content-Type", "text/html; charset=utf-8");

  // A failed write means the client went away: the page simply ends there. Each line is built
  // straight into the piece; only a line that overflows it is moved to the next one.
  std::string pending;
  pending.reserve(2 * kPieceSize);  // a piece and the line that overflows it
  pending.append(kPageStart);
  for (const host::DirEntry& entry : *entries) {
    const std::size_t line_start = pending.size();
    append_listing_line(pending, entry);
    if (pending.size() <= kPieceSize) {
      continue;
    }
    if (line_start > 0) {
      const http::WriteStatus status =
          co_await reply.write(std::string_view(pending).substr(0, line_start));
      if (status != http::WriteStatus::ok) {
        co_return;
      }
      pending.erase(0, line_start);
    }
    if (pending.size() > kPieceSize) {
      // A line of its own larger than a piece goes out alone, as it would line by line.
      const http::WriteStatus status = co_await reply.write(pending);
      if (status != http::WriteStatus::ok) {
        co_return;
      }
      pending.clear();
    }
  }
  if (pending.size() + kPageEnd.size() > kPieceSize) {
    const http::WriteStatus status = co_await reply.write(pending);
    if (status != http::WriteStatus::ok) {
      co_return;
    }
    pending.clear();
  }
  pending.append(kPageEnd);
  co_await reply.write(pending);
}

}  // namespace files
