/*
 * Connects a TCP socket to a numeric address, sends raw bytes and cuts the answers into replies.
 * The reading methods all go through fill(), which appends to pending_; they then take their share
 * from its front, so surplus bytes serve the next call. Each method fixes one deadline at its
 * start, so many small reads together still keep to the limit. The free functions below work on
 * text already received, apart from exchange(), which makes a whole connection.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace test_support {

RawClient::RawClient(std::uint16_t port, std::string_view host, int receive_buffer) {
  const bool v6 = host.find(':') != std::string_view::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    return;
  }
  if (receive_buffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  int result = -1;
  const std::string host_text(host);
  if (v6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host_text.c_str(), &address.sin6_addr);
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host_text.c_str(), &address.sin_addr);
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    close();
  }
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)), eof_(other.eof_) {}

RawClient::~RawClient() { close(); }

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
    // default end the test process. The kernel may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void RawClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

bool RawClient::fill(std::chrono::steady_clock::time_point deadline, std::size_t most) {
  if (eof_ || fd_ < 0) {
    return false;
  }
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Less than a millisecond left rounds to 0 and counts as expired. A negative value must not
  // reach poll, which would then wait without limit.
  if (remaining.count() <= 0) {
    return false;
  }
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(remaining.count())) <= 0) {
    return false;
  }
  char buffer[kReadSize];
  const ssize_t received = ::recv(fd_, buffer, std::min(most, sizeof buffer), 0);
  // Both end of stream (0) and an error (-1) set eof_, after which fill() returns at once without
  // touching the socket. A timeout leaves eof_ unset, so a later call can still read.
  if (received <= 0) {
    eof_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(received));
  return true;
}

std::string RawClient::read_until_close(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  return std::exchange(pending_, {});
}

std::string RawClient::read_bytes(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Only the missing part is requested: with count 10 and 4 bytes pending, fill() may take at most
  // 6.
  while (pending_.size() < count && fill(deadline, count - pending_.size())) {
  }
  const std::size_t taken = std::min(count, pending_.size());
  std::string result = pending_.substr(0, taken);
  pending_.erase(0, taken);
  return result;
}

std::string RawClient::read_reply(bool expect_body, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t head_end = std::string::npos;
  // The buffer is searched before any read, because an earlier call may already have brought in
  // this reply.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos && fill(deadline)) {
  }
  if (head_end == std::string::npos) {
    return std::exchange(pending_, {});
  }
  head_end += 4;
  const std::string head = pending_.substr(0, head_end);
  std::size_t reply_end = head_end;
  const std::string length = header_value(head, "Content-Length");
  const bool chunked = header_value(head, "Transfer-Encoding") == "chunked";
  if (!expect_body || head.starts_with("HTTP/1.1 304") || head.starts_with("HTTP/1.0 304") ||
      head.starts_with("HTTP/1.1 100")) {
    // no body
  } else if (!length.empty()) {
    // A head of 80 bytes with Content-Length 20 makes the reply end at 100; bytes from there on
    // are left in pending_.
    reply_end = head_end + std::stoull(length);
    while (pending_.size() < reply_end && fill(deadline)) {
    }
  } else if (chunked) {
    std::size_t position = head_end;
    while (true) {
      std::size_t line_end;
      while ((line_end = pending_.find("\r\n", position)) == std::string::npos && fill(deadline)) {
      }
      if (line_end == std::string::npos) {
        break;
      }
      const std::size_t size =
          std::stoull(pending_.substr(position, line_end - position), nullptr, 16);
      // Size line, its CRLF, the data and the data's CRLF: for "5\r\nhello\r\n" at position 0,
      // line_end is 1 and chunk_end 1 + 2 + 5 + 2 = 10. The size is hexadecimal, so "10" means 16
      // bytes.
      const std::size_t chunk_end = line_end + 2 + size + 2;
      while (pending_.size() < chunk_end && fill(deadline)) {
      }
      position = chunk_end;
      if (size == 0 || pending_.size() < chunk_end) {
        break;
      }
    }
    reply_end = position;
  } else {
    // With neither a length nor chunked coding, the body runs until the connection closes.
    while (fill(deadline)) {
    }
    reply_end = pending_.size();
  }
  // When time ran out or the peer closed early, reply_end may lie beyond what arrived; the partial
  // reply is returned.
  reply_end = std::min(reply_end, pending_.size());
  std::string reply = pending_.substr(0, reply_end);
  pending_.erase(0, reply_end);
  return reply;
}

std::string RawClient::read_some(std::chrono::milliseconds limit) {
  // Buffered bytes are returned without waiting for more.
  if (pending_.empty()) {
    fill(std::chrono::steady_clock::now() + limit);
  }
  return std::exchange(pending_, {});
}

bool RawClient::closed_by_peer(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fill(deadline)) {
  }
  // fill() also returns false on a timeout, so eof_ decides. Input read meanwhile stays in
  // pending_ for later calls.
  return eof_;
}

void RawClient::reset() {
  if (fd_ >= 0) {
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  }
  close();
}

void RawClient::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string exchange(std::uint16_t port, std::string_view request,
                     std::chrono::milliseconds limit) {
  RawClient client(port);
  if (!client.connected() || !client.send(request)) {
    return {};
  }
  return client.read_until_close(limit);
}

std::string mask_date(std::string reply) {
  std::size_t position = 0;
  while ((position = reply.find("\r\nDate: ", position)) != std::string::npos) {
    // 8 is the length of "\r\nDate: ", so the value starts right after the space.
    const std::size_t value_start = position + 8;
    const std::size_t value_end = reply.find("\r\n", value_start);
    if (value_end == std::string::npos) {
      break;
    }
    reply.replace(value_start, value_end - value_start, "<date>");
    position = value_start;
  }
  return reply;
}

std::string header_value(std::string_view reply, std::string_view name) {
  const std::size_t head_end = reply.find("\r\n\r\n");
  const std::string_view head = reply.substr(0, head_end);
  std::size_t position = 0;
  // Starting at the first CRLF skips the status line. The last header line has no CRLF within
  // head; its length then comes from npos, which substr cuts to the end.
  while ((position = head.find("\r\n", position)) != std::string_view::npos) {
    position += 2;
    const std::string_view line = head.substr(position, head.find("\r\n", position) - position);
    // The size check comes first and keeps the index in range. For "Content-Length" the colon must
    // be at index 14, so a longer name with the same beginning does not match; letter case is
    // ignored.
    if (line.size() > name.size() + 1 && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      return std::string(value);
    }
  }
  return {};
}

std::string body_of(std::string_view reply) {
  const std::size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string_view::npos ? std::string()
                                            : std::string(reply.substr(head_end + 4));
}

}  // namespace test_support
