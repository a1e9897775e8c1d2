/*
 * Turns a handler's status, headers and body pieces into one HTTP reply on the connection's
 * stream. Body bytes pass through `write` into a held-back buffer and on to `emit`, which has
 * `frame` send the header before the first of them; `write_file` can bypass the buffer when the
 * length is already fixed. `frame` runs once per reply, and there the length, the chunking and the
 * closing of the connection are settled together from the request, the handler's headers and what
 * is known of the body. `finish` must come last: it sends what is still held back, ends the body
 * and reports whether the connection can serve another request.
 */
#include "http/connection_reply_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "http/content_sniff.hpp"
#include "http/http_date.hpp"
#include "http/request_parser.hpp"
#include "http/status_text.hpp"
#include "http/token.hpp"

namespace http {
namespace {

// One piece is as large as the body buffer, so a file that fits in one piece is still held back
// whole and can get its length from `finish`.
constexpr std::size_t kFilePieceSize = kBodyBufferSize;
static_assert(kBodyBufferSize <= kPooledBlockSize,
              "the body buffer and file pieces are pooled blocks");

// The Date value changes once a second; formatting it for every reply would be wasted work.
std::string_view current_date() {
  // The cache is per thread, so no lock is needed. The returned view points into it and holds only
  // until this thread formats a later second, so it must not be kept across a suspension.
  struct Cache {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::array<char, kHttpDateLength> text{};
  };
  thread_local Cache cache;
  const Timestamp time = now();
  if (time.seconds != cache.second) {
    cache.second = time.seconds;
    cache.text = format_http_date(time);
  }
  return {cache.text.data(), cache.text.size()};
}

// A non-negative decimal number, nothing else.
bool parse_length(std::string_view text, std::int64_t& length) {
  // `from_chars` would accept a leading minus, so the first character is checked here. "12" gives
  // 12; "", "-1", "+12", "12x" and a number too large for 64 bits are refused. On refusal `length`
  // may still have been changed, as "12x" stores 12 before the end check fails.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, length);
  return error == std::errc{} && stop == end && length >= 0;
}

void append_header_value(std::string& out, std::string_view value) {
  // Line breaks inside a value would start a header of the handler's choosing.
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && is_ws(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && is_ws(value.back())) {
    value.remove_suffix(1);
  }
  // Only the part appended here is rewritten, so the line ends already in `out` survive. An inner
  // "a\r\nb" becomes "a", two spaces, "b".
  const std::size_t start = out.size();
  out.append(value);
  std::replace_if(
      out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
}

// The value goes in unchanged, without the cleaning of `append_header_value`, so this is for
// values the server makes itself.
void append_line(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

char hex_digit(unsigned value) {
  return static_cast<char>(value < 10 ? '0' + value : 'a' + (value - 10));
}

}  // namespace

// The first status wins and freezes the headers: the handler's map moves to `reply_header_`, which
// is what gets sent, and changes made through `header()` afterwards do not reach this reply.
void ConnectionReplyWriter::set_status(int code) {
  if (status_ != 0) {
    if (log_) {
      log_("http: ignored a second status " + std::to_string(code) +
           " for a reply already given status " + std::to_string(status_));
    }
    return;
  }
  status_ = code;
  reply_header_ = std::move(handler_header_);
  // A moved-from map has no specified content, so it is emptied. `header()` refills it from the
  // reply's copy only if someone asks, which spares the copy for handlers that never look again.
  handler_header_.clear();
  handler_header_moved_ = true;
  if (const auto* lengths = reply_header_.values("Content-Length")) {
    std::int64_t length = 0;
    if (!lengths->empty() && parse_length(lengths->front(), length)) {
      declared_length_ = length;
    } else {
      // A length that cannot be honoured is not sent; the framing finds its own. The handler
      // keeps the map it set.
      static_cast<void>(header());
      reply_header_.erase("Content-Length");
    }
  }
}

HeaderMap& ConnectionReplyWriter::header() {
  if (handler_header_moved_) {
    handler_header_moved_ = false;
    handler_header_ = reply_header_;
  }
  return handler_header_;
}

// After framing only the two flags matter, as the header has already gone. Before it, the field is
// set in whichever map will be sent: the handler's while there is no status, the reply's own after
// that.
void ConnectionReplyWriter::mark_body_limit_hit() {
  body_limit_hit_ = true;
  close_after_reply_ = true;
  if (!framed_) {
    if (status_ == 0) {
      handler_header_.set("Connection", "close");
    } else {
      static_cast<void>(header());  // the handler keeps the map it set
      reply_header_.set("Connection", "close");
    }
  }
}

asio::awaitable<WriteStatus> ConnectionReplyWriter::write(std::string_view bytes) {
  body_.disable_continue();
  if (status_ == 0) {
    set_status(200);
  }
  if (bytes.empty()) {
    co_return stream_.write_failed() ? WriteStatus::connection_failed : WriteStatus::ok;
  }
  if (!status_allows_body(status_)) {
    co_return WriteStatus::body_not_allowed;
  }
  // Refused bytes are counted too. With a declared length of 10, writes of 8 and 5 make this 13:
  // the second write is refused whole, so is every later one that carries bytes, and `finish` sees
  // 13 against 10 and closes the connection.
  written_ += static_cast<std::int64_t>(bytes.size());
  if (declared_length_ >= 0 && written_ > declared_length_) {
    co_return WriteStatus::exceeds_declared_length;
  }
  if (stream_.write_failed()) {
    co_return WriteStatus::connection_failed;
  }
  if (!hold_back_at_once(bytes)) {
    co_await buffer_body(bytes);
  }
  co_return stream_.write_failed() ? WriteStatus::connection_failed : WriteStatus::ok;
}

// Takes the bytes only if all of them fit, and never suspends, so `write` can skip a further
// coroutine for small pieces. An exact fit is accepted and stays held until another byte or
// `finish` comes, so a body of just the buffer's size still gets a length.
bool ConnectionReplyWriter::hold_back_at_once(std::string_view bytes) {
  if (bytes.size() > kBodyBufferSize - body_buffered_) {
    return false;
  }
  if (bytes.empty()) {
    return true;
  }
  // Most replies never hold bytes back: the buffer is taken with the first of them.
  if (!body_buffer_) {
    body_buffer_ = ConnectionStream::take_buffer();
  }
  std::memcpy(body_buffer_.get() + body_buffered_, bytes.data(), bytes.size());
  body_buffered_ += bytes.size();
  return true;
}

asio::awaitable<void> ConnectionReplyWriter::buffer_body(std::string_view bytes) {
  // The body buffer holds back up to its size so that a short body gets a length; beyond that
  // its content goes out whenever it fills, and a large piece arriving while it is empty goes
  // out whole.
  while (bytes.size() > kBodyBufferSize - body_buffered_ && !stream_.write_failed()) {
    if (body_buffered_ == 0) {
      co_await emit(bytes);
      co_return;
    }
    const std::size_t room = kBodyBufferSize - body_buffered_;
    std::memcpy(body_buffer_.get() + body_buffered_, bytes.data(), room);
    body_buffered_ += room;
    bytes.remove_prefix(room);
    // Reset before the await because the whole block is handed over here. Nothing refills the
    // block until `emit` is done with it, as the loop goes on only afterwards.
    body_buffered_ = 0;
    co_await emit(std::string_view(body_buffer_.get(), kBodyBufferSize));
  }
  if (!stream_.write_failed()) {
    hold_back_at_once(bytes);  // what is left fits
  }
}

// Needs a status, which `write` and `finish` make sure of. The header goes out even when the body
// bytes are then dropped, as for HEAD, so those bytes still serve to find the type and length.
asio::awaitable<void> ConnectionReplyWriter::emit(std::string_view bytes) {
  if (!framed_) {
    co_await frame(bytes);
  }
  if (bytes.empty() || is_head() || !status_allows_body(status_)) {
    co_return;
  }
  if (chunking_) {
    std::array<char, 20> size_line{};
    std::size_t length = 0;
    char digits[16];
    std::size_t count = 0;
    // The hex digits come out lowest first and are reversed below: 300 bytes collect as c, 2, 1
    // and are sent as "12c". Zero would yield no digit at all, but empty pieces have returned
    // above.
    for (std::size_t value = bytes.size(); value > 0; value >>= 4) {
      digits[count++] = hex_digit(static_cast<unsigned>(value & 0xF));
    }
    while (count > 0) {
      size_line[length++] = digits[--count];
    }
    size_line[length++] = '\r';
    size_line[length++] = '\n';
    // Each piece is awaited only when the write buffer cannot take it at once.
    const std::string_view size_text(size_line.data(), length);
    if (!stream_.write_at_once(size_text)) {
      co_await stream_.write(size_text);
    }
    if (!stream_.write_at_once(bytes)) {
      co_await stream_.write(bytes);
    }
    if (!stream_.write_at_once("\r\n")) {
      co_await stream_.write("\r\n");
    }
    co_return;
  }
  if (!stream_.write_at_once(bytes)) {
    co_await stream_.write(bytes);
  }
}

asio::awaitable<void> ConnectionReplyWriter::frame(std::string_view at_hand) {
  framed_ = true;
  HeaderMap& header = reply_header_;
  const bool head = is_head();
  const bool body_allowed = status_allows_body(status_);
  const bool has_transfer_encoding = !header.get("Transfer-Encoding").empty();
  const std::string_view request_connection = request_.headers.get("Connection");

  // Automatic length: only once the whole body is known to be in the body buffer.
  std::array<char, 24> length_text{};
  std::string_view server_length;
  // `handler_done_` is set only by `finish`, so the bytes at hand are the whole body: 300 held
  // bytes give "Content-Length: 300", and no bytes give 0. A HEAD reply with nothing at hand gets
  // no length, because the handler may simply have skipped the body.
  if (handler_done_ && body_allowed && !header.contains("Content-Length") &&
      !has_transfer_encoding && (!head || !at_hand.empty())) {
    declared_length_ = static_cast<std::int64_t>(at_hand.size());
    const auto [end, error] = std::to_chars(
        length_text.data(), length_text.data() + length_text.size(), declared_length_);
    server_length =
        std::string_view(length_text.data(), static_cast<std::size_t>(end - length_text.data()));
  }

  std::string_view server_connection;
  // An HTTP/1.0 client cannot read chunks, so without a length only closing marks the end of the
  // body. Keep-alive is therefore granted to it only when the end is known some other way.
  const bool length_known = head || declared_length_ >= 0 || !body_allowed;
  // A request whose framing this version cannot be trusted with never keeps the connection.
  const bool http10_keep_alive = !close_without_keep_alive_ && request_.major == 1 &&
                                 request_.minor == 0 &&
                                 has_word(request_connection, "keep-alive") && length_known;
  if (http10_keep_alive) {
    if (!header.contains("Connection")) {
      server_connection = "keep-alive";
    }
  } else if (close_without_keep_alive_ || !request_.at_least(1, 1) || request_.close_requested ||
             has_word(request_connection, "close")) {
    close_after_reply_ = true;
  }
  if (header.get("Connection") == "close") {
    close_after_reply_ = true;
  }
  // A client still waiting for the go-ahead may or may not send its body, so the bytes that follow
  // could not be told from a new request.
  if (body_.continue_armed() && !body_.ended()) {
    close_after_reply_ = true;
  }

  // A request body left unread stands between this reply and the next request.
  if (request_.declared_length != 0 && !close_after_reply_ && !body_.ended()) {
    bool too_big = false;
    if (body_.declared_remaining() >= kUnreadBodyAllowance) {
      too_big = true;
    } else {
      // Asking for one byte more than the allowance tells a body that just fits from one that is
      // larger.
      const DiscardResult skipped = co_await body_.discard(kUnreadBodyAllowance + 1);
      if (skipped.failed) {
        close_after_reply_ = true;
      } else if (skipped.bytes > kUnreadBodyAllowance) {
        too_big = true;
      }
    }
    if (too_big) {
      body_limit_hit_ = true;
      close_after_reply_ = true;
      header.erase("Connection");
      server_connection = "close";
    }
  }

  std::string_view server_type;
  if (body_allowed) {
    if (!header.contains("Content-Type") && header.get("Content-Encoding").empty() &&
        !has_transfer_encoding && !at_hand.empty()) {
      server_type = sniff_content_type(at_hand.substr(0, std::min(at_hand.size(), kSniffLength)));
    }
  } else {
    header.erase("Content-Length");
    header.erase("Transfer-Encoding");
    if (status_ == 304) {
      header.erase("Content-Type");
    }
  }

  // Taken after the discard above, the last suspension before the header text is built, because
  // the view points into thread-local storage.
  std::string_view server_date;
  if (!header.contains("Date")) {
    server_date = current_date();
  }

  std::string_view server_transfer_encoding;
  // A known end needs no transfer coding, HTTP/1.1 gets chunks, and older clients get a body ended
  // by closing. The handler's own Transfer-Encoding is dropped in all three cases, as the bytes
  // are framed here and not by the handler.
  if (head || !body_allowed || declared_length_ >= 0) {
    header.erase("Transfer-Encoding");
  } else if (request_.at_least(1, 1)) {
    chunking_ = true;
    header.erase("Transfer-Encoding");
    header.erase("Content-Length");
    server_transfer_encoding = "chunked";
  } else {
    // The end of the body is the end of the connection.
    close_after_reply_ = true;
    header.erase("Transfer-Encoding");
  }

  // HTTP/1.0 closes by default, so there it is enough to leave the field out.
  if (close_after_reply_ && !has_word(header.get("Connection"), "close")) {
    header.erase("Connection");
    if (request_.at_least(1, 1)) {
      server_connection = "close";
    }
  }

  thread_local std::string head_text;
  thread_local std::vector<const HeaderMap::Field*> sorted;
  head_text.clear();
  head_text.append(request_.at_least(1, 1) ? "HTTP/1.1 " : "HTTP/1.0 ");
  std::array<char, 12> status_digits{};
  const auto status_end =
      std::to_chars(status_digits.data(), status_digits.data() + status_digits.size(), status_);
  head_text.append(status_digits.data(), status_end.ptr);
  head_text.push_back(' ');
  head_text.append(status_text(status_));
  head_text.append("\r\n");
  sorted.clear();
  // A name that is not a token, such as one with a space or a line break, would break up the
  // header, so the field is left out. The collected pointers hold because the map is not changed
  // from here on.
  for (const auto& field : header.fields()) {
    if (is_token(field.name)) {
      sorted.push_back(&field);
    }
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const HeaderMap::Field* a, const HeaderMap::Field* b) { return a->name < b->name; });
  for (const HeaderMap::Field* field : sorted) {
    for (const std::string& value : field->values) {
      head_text.append(field->name);
      head_text.append(": ");
      append_header_value(head_text, value);
      head_text.append("\r\n");
    }
  }
  // The server's values are set only where the handler's field is absent or was erased above, so
  // they never repeat a name sent in the loop.
  if (!server_date.empty()) {
    append_line(head_text, "Date", server_date);
  }
  if (!server_length.empty()) {
    append_line(head_text, "Content-Length", server_length);
  }
  if (!server_type.empty()) {
    append_line(head_text, "Content-Type", server_type);
  }
  if (!server_connection.empty()) {
    append_line(head_text, "Connection", server_connection);
  }
  if (!server_transfer_encoding.empty()) {
    append_line(head_text, "Transfer-Encoding", server_transfer_encoding);
  }
  head_text.append("\r\n");

  // The shared scratch text must not be held across a suspension; copy it when the write
  // buffer cannot take it whole right now.
  std::size_t room = 0;
  char* space = stream_.write_space(room);
  if (head_text.size() <= room && !stream_.write_failed()) {
    std::copy_n(head_text.data(), head_text.size(), space);
    stream_.commit(head_text.size());
  } else {
    const std::string copy = head_text;
    co_await stream_.write(copy);
  }
}

asio::awaitable<std::int64_t> ConnectionReplyWriter::write_file(BodyFile file, std::int64_t offset,
                                                                std::int64_t count) {
  body_.disable_continue();
  if (status_ == 0) {
    set_status(200);
  }
  if (count <= 0 || !status_allows_body(status_) || stream_.write_failed()) {
    co_return 0;
  }
  const HeaderMap& header = reply_header_;
  const bool needs_sniffing = !header.contains("Content-Type") &&
                              header.get("Content-Encoding").empty() &&
                              header.get("Transfer-Encoding").empty();
  // Skipping the body buffer is allowed only if it is empty, or the file would overtake held
  // bytes, and only if the count stays within a declared length. Before framing, the type must not
  // depend on sniffing, since the header then goes out with no body bytes to look at.
  const bool zero_copy = !is_head() && declared_length_ >= 0 && body_buffered_ == 0 &&
                         written_ + count <= declared_length_ &&
                         (framed_ ? !chunking_ : !needs_sniffing);
  if (zero_copy) {
    if (!framed_) {
      co_await frame({});
    }
    // Asked for after framing, because the header may have used part of the write buffer.
    std::size_t room = 0;
    char* space = stream_.write_space(room);
    if (static_cast<std::uint64_t>(count) <= room) {
      // Small enough to leave together with the header in one write.
      std::size_t taken = 0;
      const auto wanted = static_cast<std::size_t>(count);
      while (taken < wanted) {
        const std::size_t got = file.read_at(file.handle, space + taken, wanted - taken,
                                             offset + static_cast<std::int64_t>(taken));
        // The file may be shorter than asked. Only what was read is committed and counted, so
        // `finish` notices a body that falls short of its declared length.
        if (got == 0) {
          break;
        }
        taken += got;
      }
      stream_.commit(taken);
      written_ += static_cast<std::int64_t>(taken);
      co_return static_cast<std::int64_t>(taken);
    }
    // What is still buffered, the header above all, has to leave before the file's bytes.
    if (!stream_.flush_at_once(true)) {
      co_await stream_.flush(true);
    }
    const std::int64_t sent = co_await stream_.send_file(file, offset, count);
    written_ += sent;
    co_return sent;
  }

  // Through the body buffer, as if the handler had written the pieces itself.
  // A pooled block rather than an array here: the array would make every call's frame as large.
  const ConnectionStream::Buffer piece = ConnectionStream::take_buffer();
  std::int64_t taken = 0;
  while (taken < count) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(count - taken, kFilePieceSize));
    const std::size_t got = file.read_at(file.handle, piece.get(), wanted, offset + taken);
    if (got == 0) {
      break;
    }
    // The block can be reused for the next read because `write` has copied or passed on the bytes
    // by the time it returns. A piece that `write` refuses is not counted in the result.
    const WriteStatus status = co_await write(std::string_view(piece.get(), got));
    if (status != WriteStatus::ok) {
      break;
    }
    taken += static_cast<std::int64_t>(got);
  }
  co_return taken;
}

asio::awaitable<KeepAlive> ConnectionReplyWriter::finish() {
  if (status_ == 0) {
    set_status(200);
  }
  // Must be set before the held bytes are emitted, as it is what lets `frame` work out the length
  // of a short body.
  handler_done_ = true;
  if (body_buffered_ > 0) {
    const std::size_t size = body_buffered_;
    body_buffered_ = 0;
    co_await emit(std::string_view(body_buffer_.get(), size));
  }
  if (!framed_) {
    co_await frame({});
  }
  // The zero-sized chunk and the blank line end a chunked body; without them the client would go
  // on waiting.
  if (chunking_ && !stream_.write_at_once("0\r\n\r\n")) {
    co_await stream_.write("0\r\n\r\n");
  }
  // The reply is flushed before any of the remaining request body is read, so that the client need
  // not finish sending to get its answer.
  if (!stream_.flush_at_once()) {
    co_await stream_.flush();
  }

  if (!body_.ended() && !body_.failed()) {
    co_await dispose_of_request_body_after_reply();
  }

  // On a kept connection a client promised 10 bytes and given 8 would take the next reply's first
  // bytes as the missing two. HEAD replies and statuses without a body send none, so a difference
  // means nothing there.
  if (!is_head() && declared_length_ >= 0 && status_allows_body(status_) &&
      written_ != declared_length_) {
    close_after_reply_ = true;
  }
  if (!close_after_reply_ && !stream_.write_failed() && !body_abandoned_) {
    co_return KeepAlive::reuse;
  }
  // Closing while request bytes are unread can make TCP reset the connection and lose the reply on
  // its way, so these cases are reported apart from a plain close.
  co_return (body_limit_hit_ || body_abandoned_) ? KeepAlive::close_lingering : KeepAlive::close;
}

asio::awaitable<void> ConnectionReplyWriter::dispose_of_request_body_after_reply() {
  if (request_.close_requested && !body_.chunked()) {
    co_return;  // the connection closes next; nothing after the body will be read
  }
  if (body_.declared_remaining() > kUnreadBodyAllowance) {
    body_abandoned_ = true;
    co_return;
  }
  const DiscardResult skipped = co_await body_.discard(kUnreadBodyAllowance);
  // The discard stops at the allowance, so reaching it counts as abandoned even if the body ends
  // exactly there.
  if (skipped.bytes >= kUnreadBodyAllowance) {
    body_abandoned_ = true;
  }
}

}  // namespace http
