// The reply for one regular file: Last-Modified, preconditions, type, ranges, length and body.

#include "files/content_reply.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "files/extension_table.hpp"
#include "files/preconditions.hpp"
#include "http/blocking_calls.hpp"
#include "http/content_sniff.hpp"
#include "http/error_reply.hpp"
#include "http/http_date.hpp"

namespace files {

namespace {

// The file's first bytes, as many as sniffing looks at or as the file has, read by position so
// that nothing has to be moved back for the body. `positionable` is false for a file without
// positions (a pipe): the body goes out by offset, which such a file cannot honour. Any other read
// failure ends the reading like the end of the file would: sniffing what arrived is all that
// matters here.
struct FirstBytes {
  std::array<char, http::kSniffLength> bytes{};
  std::size_t filled = 0;
  bool positionable = true;
};

enum class Reading { at_once, waiting };

// nullopt when reading at once and the bytes are not in memory.
std::optional<FirstBytes> read_first_bytes(const host::File& file, Reading reading) {
  FirstBytes first;
  while (first.filled < first.bytes.size()) {
    const std::span<char> rest = std::span<char>(first.bytes).subspan(first.filled);
    const auto offset = static_cast<std::int64_t>(first.filled);
    const auto got =
        reading == Reading::at_once ? file.read_at_once(rest, offset) : file.read_at(rest, offset);
    if (!got) {
      if (got.error() == host::ReadAtFailure::would_wait) {
        return std::nullopt;
      }
      first.positionable = got.error() != host::ReadAtFailure::not_positionable;
      break;
    }
    if (*got == 0) {
      break;
    }
    first.filled += *got;
  }
  return first;
}

Refusal range_refusal(const RangeRefusal& refused) {
  Refusal refusal{416, describe(refused.error), {}};
  if (refused.error == RangeError::no_overlap) {
    refusal.content_range = unsatisfied_range_text(refused.size);
  }
  return refusal;
}

void set_content_fields(http::HeaderMap& headers, const Content& content) {
  const RangeReply& selection = content.selection;
  if (selection.kind == RangeReply::Kind::multipart) {
    // This must be the boundary the body is written with, or the client cannot find the parts.
    headers.set("Content-Type", "multipart/byteranges; boundary=" + selection.boundary);
  } else {
    headers.set("Content-Type", content.type);
  }
  if (selection.kind == RangeReply::Kind::single) {
    headers.set("Content-Range", selection.content_range);
  }
  headers.set("Accept-Ranges", "bytes");
  // A 64-bit value takes at most 20 characters with its sign, so to_chars cannot run out of room
  // and its error code needs no check.
  std::array<char, 24> length{};
  const auto written = std::to_chars(length.begin(), length.end(), selection.send_size);
  headers.set(
      "Content-Length",
      std::string_view(length.data(), static_cast<std::size_t>(written.ptr - length.data())));
}

}  // namespace

void set_last_modified(http::HeaderMap& headers, http::Timestamp modified) {
  if (!http::is_usable_modification_time(modified)) {
    return;
  }
  const auto date = http::format_http_date(modified);
  headers.set("Last-Modified", std::string_view(date.data(), date.size()));
}

asio::awaitable<void> send_refusal(http::ReplyWriter& reply, http::HeaderMap& headers,
                                   const Refusal& refusal) {
  if (!refusal.content_range.empty()) {
    // The error reply types its text itself; typing it here first keeps Content-Range after
    // Content-Type, where it stands in every other reply.
    headers.set("Content-Type", "text/plain; charset=utf-8");
    headers.set("Content-Range", refusal.content_range);
  }
  // As this is no coroutine, the headers above are set at the call, before the result is awaited.
  return http::error_reply(reply, refusal.status, refusal.message);
}

namespace {

// Sniffs the first bytes given, or, without them, those that can be read at once.
ContentDecision decide_with_first_bytes(const http::Request& request, std::string_view name,
                                        http::Timestamp modified, std::int64_t size,
                                        const host::File& file, const FirstBytes* first_bytes) {
  const PreconditionDecision preconditions =
      decide_preconditions(request.method, ConditionalFields::of(request), std::nullopt, modified);
  switch (preconditions.kind) {
    case PreconditionDecision::Kind::not_modified: return {modified, NotModified{}};
    case PreconditionDecision::Kind::precondition_failed: return {modified, PreconditionFailed{}};
    case PreconditionDecision::Kind::proceed: break;
  }

  std::string_view content_type = lookup_content_type(extension_of(name));
  if (content_type.empty()) {
    std::optional<FirstBytes> read_now;
    if (first_bytes == nullptr && !file.waited()) {
      read_now = read_first_bytes(file, Reading::at_once);
      first_bytes = read_now ? &*read_now : nullptr;
    }
    if (first_bytes == nullptr) {
      return {modified, FirstBytesWouldWait{}};
    }
    if (!first_bytes->positionable) {
      return {modified, Refusal{500, "seeker can't seek", {}}};
    }
    content_type =
        http::sniff_content_type(std::string_view(first_bytes->bytes.data(), first_bytes->filled));
  }

  // No file has a negative size; the guard keeps the length arithmetic below honest.
  if (size < 0) {
    return {modified, Refusal{500, "negative content size computed", {}}};
  }

  auto selection = select_range_reply(preconditions.range, content_type, size);
  if (!selection) {
    return {modified, range_refusal(selection.error())};
  }
  return {modified, Content{content_type, size, std::move(selection).value()}};
}

}  // namespace

// The decision is taken by value so that it lives in the coroutine's frame: send_content passes a
// temporary, and the references taken below must survive each suspension. The reply, request and
// file are only referenced and must outlive the awaitable.
asio::awaitable<void> write_content_reply(http::ReplyWriter& reply, const http::Request& request,
                                          ContentDecision decision, const host::File& file) {
  http::HeaderMap& headers = reply.header();
  set_last_modified(headers, decision.modified);
  if (std::holds_alternative<NotModified>(decision.outcome)) {
    reply.set_status(304);
    co_return;
  }
  if (std::holds_alternative<PreconditionFailed>(decision.outcome)) {
    reply.set_status(412);
    co_return;
  }
  if (const auto* refusal = std::get_if<Refusal>(&decision.outcome)) {
    co_await send_refusal(reply, headers, *refusal);
    co_return;
  }
  // Content is the one alternative left here; a new outcome without its own branch above would
  // make this throw.
  const Content& content = std::get<Content>(decision.outcome);
  set_content_fields(headers, content);
  reply.set_status(content.selection.status);
  // A HEAD reply keeps the Content-Length of the body it leaves out.
  if (request.method != "HEAD") {
    co_await write_range_body(reply, file.body_file(), content.selection, content.type,
                              content.size);
  }
}

ContentDecision decide_content_reply(const http::Request& request, std::string_view name,
                                     http::Timestamp modified, std::int64_t size,
                                     const host::File& file) {
  return decide_with_first_bytes(request, name, modified, size, file, nullptr);
}

namespace {

// The content reply of a file whose first bytes could not be read at once: they are read on a
// blocking thread, then the reply is decided again with them.
asio::awaitable<void> send_content_after_reading(http::ReplyWriter& reply,
                                                 const http::Request& request,
                                                 std::string_view name, http::Timestamp modified,
                                                 std::int64_t size, const host::File& file) {
  const std::optional<FirstBytes> first_bytes =
      co_await http::run_blocking([&file] { return read_first_bytes(file, Reading::waiting); });
  // Named: g++ 12 frees a temporary with a string inside a co_await expression twice.
  ContentDecision decision =
      decide_with_first_bytes(request, name, modified, size, file, &*first_bytes);
  co_await write_content_reply(reply, request, std::move(decision), file);
}

}  // namespace

asio::awaitable<void> send_content(http::ReplyWriter& reply, const http::Request& request,
                                   std::string_view name, http::Timestamp modified,
                                   std::int64_t size, const host::File& file) {
  ContentDecision decision = decide_content_reply(request, name, modified, size, file);
  if (std::holds_alternative<FirstBytesWouldWait>(decision.outcome)) {
    return send_content_after_reading(reply, request, name, modified, size, file);
  }
  return write_content_reply(reply, request, std::move(decision), file);
}

}  // namespace files
