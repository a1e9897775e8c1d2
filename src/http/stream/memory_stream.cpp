// A transport in memory, for tests and fuzzing, that takes sends as a socket's buffer would.

#include "http/stream/memory_stream.hpp"

#include <algorithm>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <utility>

namespace http {
namespace {

// The most one send of a file moves at a time, as a socket's buffer would.
constexpr std::size_t kFileSendPiece = 65536;

}  // namespace

// The suspended reader's completion, whatever its type.
class MemoryStream::WaitingReader {
 public:
  WaitingReader() = default;
  WaitingReader(const WaitingReader&) = delete;
  WaitingReader& operator=(const WaitingReader&) = delete;
  virtual ~WaitingReader() = default;
  // Resumes the reader through its executor.
  virtual void resume() = 0;
};

// Holds one concrete completion behind the virtual base, because its type is known only inside
// await_wake's generic lambda while the member needs a fixed type.
template <class Completion>
class MemoryStream::WaitingReaderOf final : public WaitingReader {
 public:
  explicit WaitingReaderOf(Completion completion) : completion_(std::move(completion)) {}
  // Moves the completion out, so it works once. Posting keeps the reader from running inside
  // push_input, end_input or close.
  void resume() override { asio::post(std::move(completion_)); }

 private:
  Completion completion_;
};

MemoryStream::MemoryStream(asio::any_io_executor executor) : executor_(std::move(executor)) {}

MemoryStream::~MemoryStream() {
  // Dropping a suspended reader ends its coroutines, whose streams close this one on the way.
  closed_ = true;
  // Moving it out empties the member first, so a close called by the ending coroutines finds no
  // reader to resume. It is destroyed at the end of this body, while the other members still
  // exist.
  const std::unique_ptr<WaitingReader> abandoned = std::move(waiting_reader_);
}

void MemoryStream::push_input(std::string_view piece) {
  // A segment is never empty; an empty read means the end of the stream.
  if (!piece.empty()) {
    input_.emplace_back(piece);
    wake_reader();
  }
}

// Pieces still queued are read first; eof is reported only once the queue is empty.
void MemoryStream::end_input() {
  input_ended_ = true;
  wake_reader();
}

// With a limit of 10, 25 bytes leave as 10, 10 and 5, with a wait_writable before the second and
// third.
void MemoryStream::limit_send_room(std::size_t bytes) { send_window_ = send_room_ = bytes; }

// There is a single slot for the completion, so only one coroutine may wait at a time.
asio::awaitable<void> MemoryStream::await_wake() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto completion) {
        waiting_reader_ =
            std::make_unique<WaitingReaderOf<decltype(completion)>>(std::move(completion));
      },
      asio::use_awaitable);
}

// Takes the reader out of its slot before resuming it, which leaves the slot free for its next
// wait. Does nothing when no reader waits.
void MemoryStream::wake_reader() {
  if (const std::unique_ptr<WaitingReader> reader = std::move(waiting_reader_)) {
    reader->resume();
  }
}

std::size_t MemoryStream::take_input(std::span<char> data, asio::error_code& error) {
  // Checked before the queue, so input left over at a close is no longer delivered.
  if (closed_) {
    error = asio::error::bad_descriptor;
    return 0;
  }
  // Callers come here only with input, its end or a close, so an empty queue means the end.
  if (input_.empty()) {
    error = asio::error::eof;
    return 0;
  }
  std::string& piece = input_.front();
  const std::size_t taken = std::min(piece.size(), data.size());
  std::memcpy(data.data(), piece.data(), taken);
  piece.erase(0, taken);
  // A 10-byte piece read 4 bytes at a time gives 4, 4 and 2, and is dropped only then. An empty
  // piece left in front would read as 0 bytes without an error.
  if (piece.empty()) {
    input_.pop_front();
  }
  error = {};
  return taken;
}

std::optional<std::size_t> MemoryStream::receive_now(std::span<char> data,
                                                     asio::error_code& error) {
  // Only "nothing yet" gives nullopt; an ended or closed stream goes on to take_input, which sets
  // the error.
  if (input_.empty() && !input_ended_ && !closed_) {
    return std::nullopt;
  }
  return take_input(data, error);
}

asio::awaitable<std::size_t> MemoryStream::receive(std::span<char> data, asio::error_code& error) {
  co_await wait_readable(error);
  if (error) {
    co_return 0;
  }
  co_return take_input(data, error);
}

asio::awaitable<void> MemoryStream::wait_readable(asio::error_code& error) {
  // Through the executor even when input is at hand, as a socket's wait completes.
  co_await asio::post(executor_, asio::use_awaitable);
  // The wake carries no reason, so the state is looked at again after each one.
  while (!closed_ && input_.empty() && !input_ended_) {
    co_await await_wake();
  }
  // The end of input is no error here; the read that follows reports it.
  if (closed_) {
    error = asio::error::bad_descriptor;
  } else {
    error = {};
  }
}

asio::awaitable<void> MemoryStream::wait_writable(asio::error_code& error) {
  co_await asio::post(executor_, asio::use_awaitable);
  if (closed_) {
    error = asio::error::bad_descriptor;
    co_return;
  }
  error = {};
  // Sets the room back to the whole window instead of adding to it, so unused room does not pile
  // up.
  send_room_ = send_window_;
}

host::IoResult MemoryStream::send_now(std::string_view bytes, bool /*more*/) {
  if (closed_) {
    return {host::IoStatus::failed};
  }
  if (send_room_ == 0) {
    return {host::IoStatus::would_block};
  }
  const std::size_t taken = std::min(bytes.size(), send_room_);
  output_.append(bytes.substr(0, taken));
  // kUnlimited is a marker, and subtracting from it would turn it into an ordinary count that runs
  // down.
  if (send_room_ != kUnlimited) {
    send_room_ -= taken;
  }
  return {host::IoStatus::done, taken};
}

host::IoResult MemoryStream::send_file_now(BodyFile file, std::int64_t offset, std::size_t count) {
  if (closed_) {
    return {host::IoStatus::failed};
  }
  if (send_room_ == 0) {
    return {host::IoStatus::would_block};
  }
  const std::size_t wanted = std::min({count, send_room_, kFileSendPiece});
  const std::size_t before = output_.size();
  // The output grows first so that the file is read straight into it, then shrinks to what
  // arrived. A read of 0 bytes thus leaves the output as it was and uses no room.
  output_.resize(before + wanted);
  const std::size_t got = file.read_at(file.handle, output_.data() + before, wanted, offset);
  output_.resize(before + got);
  if (got == 0) {
    return {host::IoStatus::end};
  }
  if (send_room_ != kUnlimited) {
    send_room_ -= got;
  }
  return {host::IoStatus::done, got};
}

// Not a coroutine, so the stream is closed as soon as this is called; only the completion waits
// for the executor.
asio::awaitable<void> MemoryStream::close_lingering() {
  lingered_ = true;
  close();
  return asio::post(executor_, asio::use_awaitable);
}

// A reader waiting now resumes with bad_descriptor. Closing again is harmless, and the collected
// output stays readable.
void MemoryStream::close() {
  closed_ = true;
  wake_reader();
}

}  // namespace http
