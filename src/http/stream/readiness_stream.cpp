// A transport over a socket that its worker's readiness set watches.

#include "http/stream/readiness_stream.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace http {
namespace {

// A connection's wait as the readiness set holds it: the awaiting coroutine's completion.
template <class Completion>
class PendingWaitOf final : public host::PendingWait {
 public:
  explicit PendingWaitOf(Completion completion) : completion_(std::move(completion)) {}
  // The set runs on the worker that is the executor of every connection it watches, so the
  // connection goes on in place.
  void resume(std::unique_ptr<host::PendingWait> /*self*/) override {
    Completion completion = std::move(completion_);
    std::move(completion)(asio::error_code());
  }

 private:
  Completion completion_;
};

bool is_ready_for(const host::SocketReadiness& readiness, host::SocketReadiness::Want want) {
  return want == host::SocketReadiness::Want::read ? readiness.readable : readiness.writable;
}

}  // namespace

std::optional<ReadinessStream> ReadinessStream::open(asio::io_context::executor_type executor,
                                                     host::ReadinessSet& set,
                                                     host::SocketHandle socket) {
  std::optional<ReadinessStream> stream(ReadinessStream(std::move(executor), set, socket));
  const std::optional<std::uint64_t> key = set.watch(socket, stream->readiness_);
  if (!key) {
    host::close_socket(socket);
    return std::nullopt;
  }
  stream->key_ = *key;
  stream->open_ = true;
  return stream;
}

ReadinessStream::ReadinessStream(ReadinessStream&& other) noexcept
    : executor_(std::move(other.executor_)),
      set_(other.set_),
      socket_(other.socket_),
      open_(std::exchange(other.open_, false)),
      key_(other.key_),
      readiness_(std::move(other.readiness_)) {
  if (open_) {
    set_->move_record(key_, readiness_);
  }
}

std::optional<std::size_t> ReadinessStream::receive_now(std::span<char> data,
                                                        asio::error_code& error) {
  if (!readiness_.readable) {
    return std::nullopt;
  }
  const host::IoResult got = host::receive(socket_, data.data(), data.size());
  switch (got.status) {
    case host::IoStatus::done:
      // Fewer bytes than there was room for: the socket has no more for now, and the set
      // reports the next ones as they arrive. At the end of the stream there are no next ones,
      // and reads go on finding the end at once.
      if (got.bytes < data.size() && !readiness_.ended) {
        readiness_.readable = false;
      }
      return got.bytes;
    case host::IoStatus::would_block:
      if (!readiness_.ended) {
        readiness_.readable = false;
        return std::nullopt;
      }
      // A report of a failure or of the end can come before the read that finds it.
      error = asio::error::eof;
      return 0;
    case host::IoStatus::end: error = asio::error::eof; return 0;
    case host::IoStatus::failed:
    case host::IoStatus::file_failed: error = asio::error::connection_reset; return 0;
  }
  return 0;
}

// A coroutine of its own, unlike the waits: connections reading from this stream wait bare,
// holding no buffer while they do, and read at once (see ConnectionStream::fill).
asio::awaitable<std::size_t> ReadinessStream::receive(std::span<char> data,
                                                      asio::error_code& error) {
  for (;;) {
    if (const std::optional<std::size_t> got = receive_now(data, error)) {
      co_return *got;
    }
    co_await wait_readable(error);
    if (error) {
      co_return 0;
    }
  }
}

asio::awaitable<void> ReadinessStream::wait_for(host::SocketReadiness::Want want,
                                                asio::error_code& error) {
  auto token = asio::redirect_error(asio::use_awaitable, error);
  return asio::async_initiate<decltype(token), void(asio::error_code)>(
      [this, want](auto completion) {
        if (is_ready_for(readiness_, want)) {
          // Ready already: the wait ends on the worker's next turn rather than inside its own
          // start. The set holds nothing of it, so a report in between cannot end it twice.
          asio::post(executor_, [completion = std::move(completion)]() mutable {
            std::move(completion)(asio::error_code());
          });
          return;
        }
        readiness_.waiting =
            std::make_unique<PendingWaitOf<decltype(completion)>>(std::move(completion));
        readiness_.waiting_for = want;
      },
      token);
}

void ReadinessStream::park(std::unique_ptr<host::PendingWait> idle) {
  readiness_.waiting = std::move(idle);
  readiness_.waiting_for = host::SocketReadiness::Want::read;
}

asio::awaitable<void> ReadinessStream::wait_readable(asio::error_code& error) {
  return wait_for(host::SocketReadiness::Want::read, error);
}

asio::awaitable<void> ReadinessStream::wait_writable(asio::error_code& error) {
  return wait_for(host::SocketReadiness::Want::write, error);
}

host::IoResult ReadinessStream::note_sent(host::IoResult sent, std::size_t asked) {
  // A send that moved less than it was given found the socket's buffer full, as one that
  // moved nothing did: the set reports when there is room again.
  if (sent.status == host::IoStatus::would_block ||
      (sent.status == host::IoStatus::done && sent.bytes < asked)) {
    readiness_.writable = false;
  }
  return sent;
}

host::IoResult ReadinessStream::send_now(std::string_view bytes, bool more) {
  return note_sent(host::send(socket_, bytes.data(), bytes.size(), more), bytes.size());
}

host::IoResult ReadinessStream::send_file_now(BodyFile file, std::int64_t offset,
                                              std::size_t count) {
  return note_sent(host::send_file(socket_, file, offset, count), count);
}

asio::awaitable<void> ReadinessStream::close_lingering() {
  if (open_) {
    host::shutdown_sending(socket_);
  }
  asio::steady_timer timer(executor_, kLingeringCloseWait);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  close();
}

void ReadinessStream::close() {
  if (open_) {
    open_ = false;
    set_->unwatch(key_);
    host::close_socket(socket_);
  }
}

}  // namespace http
