// The connection's reply writer: status and headers, the held-back body, and the end of the reply.

#include "http/reply/connection_reply_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "http/content_sniff.hpp"
#include "http/http_date.hpp"
#include "http/reply/reply_head.hpp"
#include "http/reply/status_text.hpp"
#include "http/request/chunked_coding.hpp"
#include "http/request/unread_request_body.hpp"
#include "http/thread_cache.hpp"

namespace http {
namespace {

// A non-negative decimal number, nothing else.
bool parse_length(std::string_view text, std::int64_t& length) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, length);
  return error == std::errc{} && stop == end && length >= 0;
}

// The thread's scratch text for reply heads, kept so that writing a head allocates nothing.
struct HeadText {
  std::string text;
};

}  // namespace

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

bool ConnectionReplyWriter::hold_back_at_once(std::string_view bytes) {
  if (bytes.size() > kBodyBufferSize - body_buffered_) {
    return false;
  }
  if (bytes.empty()) {
    return true;
  }
  // Most replies never hold bytes back: the buffer is taken with the first of them.
  if (!body_buffer_) {
    body_buffer_ = take_pooled_buffer();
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
    body_buffered_ = 0;
    co_await emit(std::string_view(body_buffer_.get(), kBodyBufferSize));
  }
  if (!stream_.write_failed()) {
    hold_back_at_once(bytes);  // what is left fits
  }
}

asio::awaitable<void> ConnectionReplyWriter::emit(std::string_view bytes) {
  if (!framed_) {
    co_await frame(bytes);
  }
  if (bytes.empty() || is_head() || !status_allows_body(status_)) {
    co_return;
  }
  if (chunking_) {
    std::array<char, kChunkSizeLineRoom> size_line{};
    // Each piece is awaited only when the write buffer cannot take it at once.
    const std::string_view size_text = format_chunk_size_line(bytes.size(), size_line);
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

bool ConnectionReplyWriter::emit_at_once(std::string_view bytes) {
  if (!framed_ && !frame_at_once(bytes)) {
    return false;
  }
  if (bytes.empty() || is_head() || !status_allows_body(status_)) {
    return true;
  }
  if (!chunking_) {
    return stream_.write_at_once(bytes);
  }
  // A chunk goes into the write buffer whole or not at all, so that `emit` can write it after.
  std::array<char, kChunkSizeLineRoom> size_line{};
  const std::string_view size_text = format_chunk_size_line(bytes.size(), size_line);
  std::size_t room = 0;
  static_cast<void>(stream_.write_space(room));
  if (stream_.write_failed() || size_text.size() + bytes.size() + 2 > room) {
    return false;
  }
  return stream_.write_at_once(size_text) && stream_.write_at_once(bytes) &&
         stream_.write_at_once("\r\n");
}

FramingFacts ConnectionReplyWriter::framing_facts(std::string_view at_hand) const {
  const HeaderMap& header = reply_header_;
  FramingFacts facts;
  facts.http11 = request_.at_least(1, 1);
  facts.http10 = request_.major == 1 && request_.minor == 0;
  facts.head = is_head();
  facts.close_requested = request_framing_.close_requested;
  facts.keep_alive_word = request_framing_.keep_alive_word;
  facts.close_word = request_framing_.close_word;
  facts.untrusted_framing = request_framing_.untrusted_framing;
  facts.status = status_;
  facts.handler_done = handler_done_;
  facts.declared_length = declared_length_;
  facts.at_hand = at_hand.size();
  facts.has_content_type = header.contains("Content-Type");
  facts.has_content_encoding = !header.get("Content-Encoding").empty();
  facts.has_transfer_encoding = !header.get("Transfer-Encoding").empty();
  facts.has_date = header.contains("Date");
  if (const auto* connection = header.values("Connection")) {
    facts.has_connection = true;
    facts.handler_connection = connection->empty() ? std::string_view() : connection->front();
  }
  facts.close_marked = close_after_reply_;
  facts.continue_pending = body_.continue_armed() && !body_.ended();
  facts.request_body_unread = request_.declared_length != 0 && !body_.ended();
  return facts;
}

void ConnectionReplyWriter::take_framing(const Framing& framing) {
  declared_length_ = framing.length;
  chunking_ = framing.body == Framing::Body::chunked;
  close_after_reply_ = framing.close_after;
  body_limit_hit_ = body_limit_hit_ || framing.body_limit_hit;
}

const std::string& ConnectionReplyWriter::head_text(const FramingFacts& facts,
                                                    const Framing& framing,
                                                    std::string_view at_hand) const {
  const std::string_view sniffed_type =
      framing.sniff_type
          ? sniff_content_type(at_hand.substr(0, std::min(at_hand.size(), kSniffLength)))
          : std::string_view();
  std::string& text = thread_cache<HeadText>().text;
  text.clear();
  append_reply_head(text, facts.http11, status_, reply_header_, framing,
                    framing.add_date ? cached_http_date_now() : std::string_view(), sniffed_type);
  return text;
}

bool ConnectionReplyWriter::frame_at_once(std::string_view at_hand) {
  const FramingFacts facts = framing_facts(at_hand);
  if (must_read_away_unread_body(facts)) {
    return false;
  }
  const Framing framing = decide_framing(facts);
  const std::string& head = head_text(facts, framing, at_hand);
  std::size_t room = 0;
  char* space = stream_.write_space(room);
  if (head.size() > room || stream_.write_failed()) {
    return false;
  }
  framed_ = true;
  take_framing(framing);
  std::copy_n(head.data(), head.size(), space);
  stream_.commit(head.size());
  return true;
}

asio::awaitable<void> ConnectionReplyWriter::frame(std::string_view at_hand) {
  framed_ = true;
  FramingFacts facts = framing_facts(at_hand);
  // A request body left unread stands between this reply and the next request.
  if (must_read_away_unread_body(facts)) {
    facts.unread = co_await read_away_before_reply(body_);
  }
  const Framing framing = decide_framing(facts);
  take_framing(framing);
  const std::string& head = head_text(facts, framing, at_hand);

  // The shared scratch text must not be held across a suspension; copy it when the write
  // buffer cannot take it whole right now.
  std::size_t room = 0;
  char* space = stream_.write_space(room);
  if (head.size() <= room && !stream_.write_failed()) {
    std::copy_n(head.data(), head.size(), space);
    stream_.commit(head.size());
  } else {
    const std::string copy = head;
    co_await stream_.write(copy);
  }
}

asio::awaitable<AfterReply> ConnectionReplyWriter::finish() {
  // Each step checks what finish_at_once may have done already.
  if (status_ == 0) {
    set_status(200);
  }
  handler_done_ = true;
  if (body_buffered_ > 0) {
    const std::size_t size = body_buffered_;
    body_buffered_ = 0;
    co_await emit(std::string_view(body_buffer_.get(), size));
  }
  if (!framed_) {
    co_await frame({});
  }
  if (chunking_ && !last_chunk_written_) {
    last_chunk_written_ = true;
    if (!stream_.write_at_once(kLastChunk)) {
      co_await stream_.write(kLastChunk);
    }
  }
  if (!stream_.flush_at_once()) {
    co_await stream_.flush();
  }

  bool body_abandoned = false;
  if (!body_.ended() && !body_.failed()) {
    body_abandoned = co_await read_away_after_reply(body_, request_framing_.close_requested);
  }
  co_return after_reply(body_abandoned);
}

std::optional<AfterReply> ConnectionReplyWriter::finish_at_once() {
  if (status_ == 0) {
    set_status(200);
  }
  handler_done_ = true;
  if (body_buffered_ > 0) {
    if (!emit_at_once(std::string_view(body_buffer_.get(), body_buffered_))) {
      return std::nullopt;
    }
    body_buffered_ = 0;
  }
  if (!framed_ && !frame_at_once({})) {
    return std::nullopt;
  }
  if (chunking_ && !last_chunk_written_) {
    if (!stream_.write_at_once(kLastChunk)) {
      return std::nullopt;
    }
    last_chunk_written_ = true;
  }
  if (!stream_.flush_at_once() || (!body_.ended() && !body_.failed())) {
    return std::nullopt;
  }
  return after_reply(false);
}

AfterReply ConnectionReplyWriter::after_reply(bool body_abandoned) {
  if (!is_head() && declared_length_ >= 0 && status_allows_body(status_) &&
      written_ != declared_length_) {
    close_after_reply_ = true;
  }
  if (!close_after_reply_ && !stream_.write_failed() && !body_abandoned) {
    return AfterReply::reuse;
  }
  return (body_limit_hit_ || body_abandoned) ? AfterReply::close_lingering : AfterReply::close;
}

}  // namespace http
