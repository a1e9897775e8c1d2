#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hardening {

using namespace std::chrono_literals;

// A blocking loopback TCP connection that can also leave the way hostile clients do: with a
// reset instead of an orderly close.
class LoopbackSocket {
 public:
  // A `receive_buffer` other than 0 fixes the kernel's buffer for unread input at about that
  // many bytes (set before connecting, so the window is sized to it), which bounds how far
  // ahead of the reader the server can get.
  explicit LoopbackSocket(std::uint16_t port, int receive_buffer = 0);
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket();

  [[nodiscard]] bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes);
  // Reads until `count` bytes arrived, the peer closed or the time ran out.
  std::string read(std::size_t count, std::chrono::milliseconds limit = 5000ms);
  // Returns what one read takes once anything has arrived, or "" after the time ran out or at
  // the end of the stream.
  std::string read_some(std::chrono::milliseconds limit = 5000ms);
  // True once a read met the end of the stream or an error.
  [[nodiscard]] bool peer_closed() const { return peer_closed_; }

  // Closes with SO_LINGER 0: the peer gets a reset, and whatever it still sends is refused.
  void reset();
  // An ordinary close; unread input still makes the kernel answer with a reset.
  void close();

 private:
  int fd_ = -1;
  bool peer_closed_ = false;
};

}  // namespace hardening
