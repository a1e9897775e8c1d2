#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

using namespace std::chrono_literals;

// A blocking TCP client on loopback that sends raw bytes and reads raw bytes, every wait bounded.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, std::string_view host = "127.0.0.1");
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  RawClient(RawClient&& other) noexcept;
  ~RawClient();

  [[nodiscard]] bool connected() const { return fd_ >= 0; }

  // Sends all bytes; false when the connection failed.
  bool send(std::string_view bytes);
  // Shuts down the sending side.
  void shutdown_write();

  // Reads until the peer closes or the time runs out.
  std::string read_until_close(std::chrono::milliseconds limit = 5000ms);
  // Reads until at least `count` bytes arrived in all, the peer closes, or the time runs out.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = 5000ms);
  // Reads one whole reply: the head, then the body by its Content-Length or chunked coding
  // (a HEAD reply or 304 has none, per `expect_body`). Bytes of a following reply stay buffered.
  std::string read_reply(bool expect_body = true, std::chrono::milliseconds limit = 5000ms);
  // True when the peer has closed the connection (reads return end of stream) within the time.
  bool closed_by_peer(std::chrono::milliseconds limit = 2000ms);

 private:
  // Appends what arrives within the time to pending_; false on end of stream or error.
  bool fill(std::chrono::steady_clock::time_point deadline);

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
