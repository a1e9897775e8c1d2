#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

using namespace std::chrono_literals;

// A blocking TCP client on loopback that sends raw bytes and reads raw bytes, every wait bounded.
// It can also leave the way hostile clients do: with a reset instead of an orderly close.
class RawClient {
 public:
  // A `receive_buffer` other than 0 fixes the kernel's buffer for unread input at about that
  // many bytes (set before connecting, so the window is sized to it), which bounds how far
  // ahead of the reader the server can get.
  explicit RawClient(std::uint16_t port, std::string_view host = "127.0.0.1",
                     int receive_buffer = 0);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  RawClient(RawClient&& other) noexcept;
  ~RawClient();

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // The client's socket, for a test that examines it; -1 once closed.
  [[nodiscard]] int descriptor() const { return fd_; }

  // Sends all bytes; false when the connection failed.
  bool send(std::string_view bytes);
  // Shuts down the sending side.
  void shutdown_write();

  // Reads until the peer closes or the time runs out.
  std::string read_until_close(std::chrono::milliseconds limit = 5000ms);
  // Reads until `count` bytes arrived in all, the peer closes, or the time runs out. It takes no
  // more than `count` from the kernel, so what is not asked for stays unread there.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = 5000ms);
  // Returns what one read takes once anything has arrived, or "" after the time ran out or at
  // the end of the stream.
  std::string read_some(std::chrono::milliseconds limit = 5000ms);
  // Reads one whole reply: the head, then the body by its Content-Length or chunked coding
  // (a HEAD reply or 304 has none, per `expect_body`). Bytes of a following reply stay buffered.
  std::string read_reply(bool expect_body = true, std::chrono::milliseconds limit = 5000ms);
  // True when the peer has closed the connection (reads return end of stream) within the time.
  bool closed_by_peer(std::chrono::milliseconds limit = 2000ms);
  // True once a read met the end of the stream or an error.
  [[nodiscard]] bool peer_closed() const { return eof_; }

  // Closes with SO_LINGER 0: the peer gets a reset, and whatever it still sends is refused.
  void reset();
  // An ordinary close; unread input still makes the kernel answer with a reset.
  void close();

 private:
  static constexpr std::size_t kReadSize = 65536;

  // Appends what one read takes within the time, at most `most` bytes, to pending_; false when
  // nothing arrived in time, at the end of the stream or on an error.
  bool fill(std::chrono::steady_clock::time_point deadline, std::size_t most = kReadSize);

  int fd_ = -1;
  std::string pending_;
  bool eof_ = false;
};

// Connects, sends `request`, reads until the server closes (or time runs out).
std::string exchange(std::uint16_t port, std::string_view request,
                     std::chrono::milliseconds limit = 5000ms);

// Replaces the value of every "Date:" line by "<date>", for exact comparisons.
std::string mask_date(std::string reply);

// The value of a header line in a reply head, or "" when absent.
std::string header_value(std::string_view reply, std::string_view name);

// The body after the first empty line.
std::string body_of(std::string_view reply);

}  // namespace test_support
