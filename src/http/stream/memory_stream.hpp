#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include "http/stream/transport.hpp"

namespace http {

// A connection's transport in memory, for driving whole requests through the connection without
// a socket (tests, fuzz targets). The client's bytes arrive in the pieces they were pushed in,
// at most one piece per read, as segments do; what the server sends collects in `output()`.
// Every wait completes through the executor, as a socket's would.
class MemoryStream final : public Transport {
 public:
  explicit MemoryStream(asio::any_io_executor executor);
  ~MemoryStream() override;

  // --- the client's side ---

  void push_input(std::string_view piece);
  // The client has sent all it will: reads then report the end of the stream.
  void end_input();
  // From now on the stream takes at most `bytes` before a send would block, and that many again
  // after each wait for room, so that replies go out in pieces through the waiting paths.
  void limit_send_room(std::size_t bytes);

  [[nodiscard]] const std::string& output() const { return output_; }
  [[nodiscard]] bool closed() const { return closed_; }
  // Closed by a lingering close (the sending side shut down first).
  [[nodiscard]] bool lingered() const { return lingered_; }

  // --- the connection's side ---

  asio::any_io_executor get_executor() override { return executor_; }

  std::optional<std::size_t> receive_now(std::span<char> data, asio::error_code& error) override;
  asio::awaitable<std::size_t> receive(std::span<char> data, asio::error_code& error) override;
  asio::awaitable<void> wait_readable(asio::error_code& error) override;
  asio::awaitable<void> wait_writable(asio::error_code& error) override;

  host::IoResult send_now(std::string_view bytes, bool more) override;
  // Copies the file's bytes in through its own positioned read.
  host::IoResult send_file_now(BodyFile file, std::int64_t offset, std::size_t count) override;

  asio::awaitable<void> close_lingering() override;
  void close() override;

 private:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  class WaitingReader;
  template <class Completion>
  class WaitingReaderOf;

  // Suspends the reader until wake_reader. The wait holds no timer and counts as no work of the
  // executor, so a run of the executor ends while a reader waits for input that never comes.
  asio::awaitable<void> await_wake();
  void wake_reader();
  // Copies the front piece, or as much of it as fits, into `data`; 0 with `error` set when
  // there is no piece to read.
  std::size_t take_input(std::span<char> data, asio::error_code& error);

  asio::any_io_executor executor_;
  std::deque<std::string> input_;
  bool input_ended_ = false;
  // Pushing input, ending it and closing wake the reader that waits.
  std::unique_ptr<WaitingReader> waiting_reader_;

  std::string output_;
  std::size_t send_window_ = kUnlimited;
  std::size_t send_room_ = kUnlimited;
  bool closed_ = false;
  bool lingered_ = false;
};

}  // namespace http
