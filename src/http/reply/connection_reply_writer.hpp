#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/log_sink.hpp"
#include "http/reply/reply_framing.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "http/request/request_body.hpp"
#include "http/request/request_framing.hpp"
#include "http/stream/connection_stream.hpp"

namespace http {

// What becomes of the connection once a reply is finished.
enum class AfterReply {
  reuse,           // wait for the next request
  close,           // close at once
  close_lingering  // shut down the sending side, wait, then close
};

// The reply writer of one request on a connection: holds the handler's headers and status,
// holds back the start of the body, and sends the head (as reply_framing decides it and
// reply_head writes it) and the body through the connection's write buffer.
class ConnectionReplyWriter final : public ReplyWriter {
 public:
  ConnectionReplyWriter(ConnectionStream& stream, const Request& request,
                        const RequestFraming& request_framing, ConnectionRequestBody& body,
                        const LogSink& log)
      : stream_(stream),
        request_(request),
        request_framing_(request_framing),
        body_(body),
        log_(log) {}

  HeaderMap& header() override;
  void set_status(int code) override;
  asio::awaitable<WriteStatus> write(std::string_view bytes) override;
  asio::awaitable<std::int64_t> write_file(BodyFile file, std::int64_t offset,
                                           std::int64_t count) override;
  void mark_body_limit_hit() override;

  // After the handler returned: frames the reply if that has not happened, ends the body,
  // flushes, disposes of the unread request body and decides what happens to the connection.
  asio::awaitable<AfterReply> finish();
  // The same without waiting, for the usual reply that needs no wait, since every awaited call
  // costs a coroutine frame: nullopt when a step must wait, which `finish` then takes up.
  std::optional<AfterReply> finish_at_once();

 private:
  [[nodiscard]] FramingFacts framing_facts(std::string_view at_hand) const;
  // The head for `framing` in the thread's scratch text, which is not to be held across a
  // suspension.
  [[nodiscard]] const std::string& head_text(const FramingFacts& facts, const Framing& framing,
                                             std::string_view at_hand) const;
  void take_framing(const Framing& framing);
  asio::awaitable<void> frame(std::string_view at_hand);
  // `frame` without waiting: false, with nothing done, when it must wait (a request body to read
  // away first, or a head the write buffer cannot take now).
  bool frame_at_once(std::string_view at_hand);
  asio::awaitable<void> emit(std::string_view bytes);
  // `emit` without waiting: false when the rest must wait, which `emit` then does; a chunk goes
  // into the write buffer whole or not at all.
  bool emit_at_once(std::string_view bytes);
  [[nodiscard]] AfterReply after_reply(bool body_abandoned);
  asio::awaitable<void> buffer_body(std::string_view bytes);
  // The usual case of `buffer_body` without a wait: the bytes fit in the body buffer's free
  // room and are held back there. False, with nothing done, when they do not fit.
  bool hold_back_at_once(std::string_view bytes);
  [[nodiscard]] bool is_head() const { return request_.method == "HEAD"; }

  ConnectionStream& stream_;
  const Request& request_;
  const RequestFraming& request_framing_;
  ConnectionRequestBody& body_;
  const LogSink& log_;

  // Setting the status moves the handler's map into the reply instead of copying it: a handler
  // seldom looks at its map again, so the copy is made only when it asks for the map.
  HeaderMap handler_header_;
  HeaderMap reply_header_;  // the handler's map as it stood when the status was set
  bool handler_header_moved_ = false;
  int status_ = 0;
  std::int64_t declared_length_ = -1;
  std::int64_t written_ = 0;

  // Taken from the pool when the first body bytes are held back: most replies never need it.
  PooledBuffer body_buffer_;
  std::size_t body_buffered_ = 0;

  bool handler_done_ = false;
  bool framed_ = false;
  bool chunking_ = false;
  bool last_chunk_written_ = false;
  bool close_after_reply_ = false;
  bool body_limit_hit_ = false;
};

}  // namespace http
