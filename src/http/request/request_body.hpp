#pragma once

#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/stream/connection_stream.hpp"

namespace http {

struct DiscardResult {
  std::int64_t bytes = 0;  // bytes read and thrown away
  bool ended = false;      // the end of the body was reached
  bool failed = false;     // the peer went away or the chunked coding is malformed
};

// The body of one request, read from the connection after its head: exactly the declared
// number of bytes, or the decoded chunks of a chunked body up to its last chunk and trailer.
class ConnectionRequestBody final : public RequestBody {
 public:
  // `declared_length`: 0 for no body, -1 for chunked coding.
  ConnectionRequestBody(ConnectionStream& stream, std::int64_t declared_length)
      : stream_(stream),
        chunked_(declared_length < 0),
        remaining_(declared_length < 0 ? 0 : declared_length),
        ended_(declared_length == 0) {}

  // The handler's read; the first one sends an armed "100 Continue" before anything else.
  asio::awaitable<BodyRead> read(std::span<char> buffer) override;

  // Reads and throws away up to `limit` bytes without sending an interim reply.
  asio::awaitable<DiscardResult> discard(std::int64_t limit);

  // The client asked for "100-continue" before sending the body.
  void arm_continue() { continue_armed_ = true; }
  [[nodiscard]] bool continue_armed() const { return continue_armed_; }
  // Once the reply has begun, the interim reply would land inside it.
  void disable_continue() { continue_disabled_ = true; }

  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] bool chunked() const { return chunked_; }
  // Bytes of a declared length not yet read; -1 for a chunked body.
  [[nodiscard]] std::int64_t declared_remaining() const { return chunked_ ? -1 : remaining_; }

 private:
  enum class ChunkState { size_line, data, data_end, trailer };

  asio::awaitable<BodyRead> read_raw(std::span<char> buffer);
  asio::awaitable<BodyRead> read_declared(std::span<char> buffer);
  asio::awaitable<BodyRead> read_chunked(std::span<char> buffer);
  // Makes at least one unconsumed byte available; false (and failed) otherwise.
  asio::awaitable<bool> more();
  BodyRead fail();

  ConnectionStream& stream_;
  bool chunked_;
  std::int64_t remaining_;  // of the declared length, or of the current chunk
  bool ended_;
  bool failed_ = false;
  ChunkState chunk_state_ = ChunkState::size_line;
  bool continue_armed_ = false;
  bool continue_disabled_ = false;
  bool continue_sent_ = false;
};

}  // namespace http
