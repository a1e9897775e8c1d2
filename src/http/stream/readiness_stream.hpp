#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <asio/io_context.hpp>

#include "http/host/host.hpp"
#include "http/stream/transport.hpp"

namespace http {

// An accepted connection's socket watched by its worker's readiness set: the connection knows
// from the set and from its own reads whether a read would find bytes, so a read costs one
// system call when it moves bytes and none when it would not, and a wait costs none. Waiting
// connections are resumed in the order their sockets became ready.
class ReadinessStream final : public Transport {
 public:
  // Takes the socket; nullopt (the socket closed) when the set cannot watch it.
  static std::optional<ReadinessStream> open(asio::io_context::executor_type executor,
                                             host::ReadinessSet& set, host::SocketHandle socket);
  // The connection's coroutine takes the stream by value into its frame before it first waits.
  ReadinessStream(ReadinessStream&& other) noexcept;
  ReadinessStream& operator=(ReadinessStream&&) = delete;
  ~ReadinessStream() override { close(); }

  asio::any_io_executor get_executor() override { return executor_; }
  [[nodiscard]] bool tracks_readiness() const override { return true; }

  std::optional<std::size_t> receive_now(std::span<char> data, asio::error_code& error) override;
  asio::awaitable<std::size_t> receive(std::span<char> data, asio::error_code& error) override;
  asio::awaitable<void> wait_readable(asio::error_code& error) override;
  asio::awaitable<void> wait_writable(asio::error_code& error) override;

  host::IoResult send_now(std::string_view bytes, bool more) override;
  host::IoResult send_file_now(BodyFile file, std::int64_t offset, std::size_t count) override;

  asio::awaitable<void> close_lingering() override;
  void close() override;

  // Hands the socket's record `idle`, which the set resumes once a read would find bytes (or the
  // end): an idle connection waits there without a coroutine. Only after a read found nothing.
  void park(std::unique_ptr<host::PendingWait> idle);

 private:
  ReadinessStream(asio::io_context::executor_type executor, host::ReadinessSet& set,
                  host::SocketHandle socket)
      : executor_(std::move(executor)), set_(&set), socket_(socket) {}
  asio::awaitable<void> wait_for(host::SocketReadiness::Want want, asio::error_code& error);
  // Notes what a send of `asked` bytes found: a full socket waits for the set's next report.
  host::IoResult note_sent(host::IoResult sent, std::size_t asked);

  asio::io_context::executor_type executor_;
  host::ReadinessSet* set_;
  host::SocketHandle socket_;
  // Watched by the set and not yet closed.
  bool open_ = false;
  std::uint64_t key_ = 0;
  host::SocketReadiness readiness_;
};

}  // namespace http
