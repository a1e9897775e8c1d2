#include "files/content_reply.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>

#include "files/byte_ranges.hpp"
#include "files/content_type.hpp"
#include "files/preconditions.hpp"
#include "http/content_sniff.hpp"
#include "http/error_reply.hpp"
#include "http/http_date.hpp"

namespace files {

namespace {

// Types the file by its first bytes and moves it back to its start; nothing when it cannot be
// moved back. A read failure ends the reading like the end of the file would: sniffing what
// arrived is all that matters here. Kept out of the coroutine so that the buffer lives on the
// stack rather than in every reply's coroutine frame.
std::optional<std::string_view> sniff_and_rewind(host::File& file) {
  std::array<char, http::kSniffLength> prefix{};
  std::size_t filled = 0;
  while (filled < prefix.size()) {
    const auto got = file.read(std::span<char>(prefix).subspan(filled));
    if (!got || *got == 0) {
      break;
    }
    filled += *got;
  }
  const std::string_view content_type =
      http::sniff_content_type(std::string_view(prefix.data(), filled));
  if (!file.seek(0)) {
    return std::nullopt;
  }
  return content_type;
}

}  // namespace

void set_last_modified(http::ReplyWriter& reply, http::Timestamp modified) {
  if (!http::is_usable_modification_time(modified)) {
    return;
  }
  const auto date = http::format_http_date(modified);
  reply.header().set("Last-Modified", std::string_view(date.data(), date.size()));
}

asio::awaitable<void> send_content(http::ReplyWriter& reply, const http::Request& request,
                                   std::string_view name, http::Timestamp modified,
                                   std::int64_t size, host::File& file) {
  set_last_modified(reply, modified);

  const PreconditionOutcome preconditions = evaluate_preconditions(reply, request, modified);
  if (preconditions.done) {
    co_return;
  }

  std::string_view content_type = lookup_content_type(extension_of(name));
  if (content_type.empty()) {
    const std::optional<std::string_view> sniffed = sniff_and_rewind(file);
    if (!sniffed) {
      co_await http::error_reply(reply, 500, "seeker can't seek");
      co_return;
    }
    content_type = *sniffed;
  }
  reply.header().set("Content-Type", content_type);

  // No file has a negative size; the guard keeps the length arithmetic below honest.
  if (size < 0) {
    co_await http::error_reply(reply, 500, "negative content size computed");
    co_return;
  }

  // The analyzer cannot follow asio's coroutine frames and reports their thread pointer as unset.
  const std::optional<RangeReply> selection =
      co_await select_range_reply(reply, preconditions.range, content_type, size, file);
  if (!selection) {
    co_return;  // the 416 reply has been sent
  }

  reply.header().set("Accept-Ranges", "bytes");
  std::array<char, 24> length{};
  const auto written = std::to_chars(length.begin(), length.end(), selection->send_size);
  reply.header().set(
      "Content-Length",
      std::string_view(length.data(), static_cast<std::size_t>(written.ptr - length.data())));
  reply.set_status(selection->status);

  if (request.method != "HEAD") {
    co_await write_range_body(reply, file, *selection, content_type, size);
  }
}

}  // namespace files
