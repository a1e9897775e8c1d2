#include "http/stream/readiness_stream.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/host/host.hpp"

namespace {

using namespace std::chrono_literals;
using http::ReadinessStream;
using http::host::SocketHandle;

// True once the socket shows one of `events` (POLLIN: bytes or the end), within 5 s.
bool socket_shows(SocketHandle socket, short events) {
  pollfd watched{socket, events, 0};
  return ::poll(&watched, 1, 5000) == 1;
}

// Runs the worker's context until `done` holds or `limit` has passed; returns whether it holds.
template <class Done>
bool run_until(asio::io_context& context, Done done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    context.run_one_for(10ms);
  }
  return done();
}

// Waits on `stream` for reading or for writing and keeps how the wait ended.
asio::awaitable<void> note_wait(ReadinessStream& stream, bool for_writing,
                                std::optional<asio::error_code>& ended) {
  asio::error_code error;
  if (for_writing) {
    co_await stream.wait_writable(error);
  } else {
    co_await stream.wait_readable(error);
  }
  ended = error;
}

asio::awaitable<void> note_order_of_wake(ReadinessStream& stream, std::size_t index,
                                         std::vector<std::size_t>& order) {
  asio::error_code error;
  co_await stream.wait_readable(error);
  order.push_back(index);
}

struct ReadToEnd {
  std::string bytes;
  std::optional<asio::error_code> error;  // set once a read failed or found the end
};

asio::awaitable<void> read_to_end(ReadinessStream& stream, ReadToEnd& outcome) {
  std::array<char, 64> buffer{};
  for (;;) {
    asio::error_code error;
    const std::size_t got = co_await stream.receive(buffer, error);
    if (error) {
      outcome.error = error;
      co_return;
    }
    outcome.bytes.append(buffer.data(), got);
  }
}

// Waits for writing, then closes as a connection that ended its reply does.
asio::awaitable<void> wait_writable_then_linger(ReadinessStream& stream, int& waits_ended,
                                                bool& closed) {
  asio::error_code error;
  co_await stream.wait_writable(error);
  ++waits_ended;
  co_await stream.close_lingering();
  closed = true;
}

// Notes in `ran` that it was destroyed.
class NoteDestruction {
 public:
  explicit NoteDestruction(bool& ran) : ran_(&ran) {}
  NoteDestruction(const NoteDestruction&) = delete;
  NoteDestruction& operator=(const NoteDestruction&) = delete;
  ~NoteDestruction() { *ran_ = true; }

 private:
  bool* ran_;
};

// Takes the stream into its frame, as a served connection does, and waits on it for good.
asio::awaitable<void> wait_holding(ReadinessStream stream, bool& frame_destroyed) {
  const NoteDestruction guard(frame_destroyed);
  asio::error_code error;
  co_await stream.wait_readable(error);
}

// One loopback connection: the peer as a client holds it (blocking, on a context nobody runs)
// and the accepted side as the server's workers get it, a raw non-blocking socket.
struct Connection {
  asio::ip::tcp::socket peer;
  SocketHandle accepted;
};

class ReadinessStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(set_, nullptr) << "Linux workers have a readiness set"; }

  asio::io_context& worker() { return *worker_; }

  Connection connect() {
    asio::ip::tcp::socket peer(peers_);
    peer.connect(acceptor_.local_endpoint());
    const SocketHandle accepted =
        ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    EXPECT_GE(accepted, 0);
    return {std::move(peer), accepted};
  }

  std::optional<ReadinessStream> open(SocketHandle accepted) {
    return ReadinessStream::open(worker().get_executor(), *set_, accepted);
  }

  // Ends the worker's context, as a worker that stops does.
  void end_worker() { worker_.reset(); }

 private:
  std::optional<asio::io_context> worker_{std::in_place};
  http::host::ReadinessSet* set_ = http::host::readiness_set(*worker_);
  asio::io_context peers_;
  asio::ip::tcp::acceptor acceptor_{peers_, {asio::ip::address_v4::loopback(), 0}};
};

void send_from(asio::ip::tcp::socket& peer, std::string_view bytes) {
  ASSERT_EQ(::send(peer.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Reads with receive_now for as long as it finds bytes.
std::string receive_while_there(ReadinessStream& stream, std::size_t room) {
  std::string taken;
  std::vector<char> buffer(room);
  for (int reads = 0; reads < 100; ++reads) {
    asio::error_code error;
    const std::optional<std::size_t> got = stream.receive_now(buffer, error);
    if (!got || error) {
      break;
    }
    taken.append(buffer.data(), *got);
  }
  return taken;
}

// A read may fill the buffer exactly or in pieces: readiness is cleared only once the socket is
// found drained, since the set reports no more bytes that were already there.
TEST_F(ReadinessStreamTest, WaitEndsWhenBytesArriveAndReadsTakeThemAll) {
  const std::string_view first = "0123456789";
  const std::string_view second = "abc";
  for (const std::size_t room : {first.size() + 6, first.size(), std::size_t{3}}) {
    SCOPED_TRACE("read room " + std::to_string(room));
    Connection connection = connect();
    std::optional<ReadinessStream> stream = open(connection.accepted);
    ASSERT_TRUE(stream);

    std::optional<asio::error_code> woken;
    asio::co_spawn(worker(), note_wait(*stream, false, woken), asio::detached);
    worker().run_for(50ms);
    EXPECT_FALSE(woken) << "nothing was sent";

    send_from(connection.peer, first);
    ASSERT_TRUE(run_until(worker(), [&] { return woken.has_value(); }));
    EXPECT_FALSE(*woken);
    EXPECT_EQ(receive_while_there(*stream, room), first);

    // Drained: the next bytes are known of only once the set reports them.
    send_from(connection.peer, second);
    ASSERT_TRUE(socket_shows(connection.accepted, POLLIN));
    std::array<char, 16> buffer{};
    asio::error_code error;
    EXPECT_EQ(stream->receive_now(buffer, error), std::nullopt);
    EXPECT_FALSE(error);

    woken.reset();
    asio::co_spawn(worker(), note_wait(*stream, false, woken), asio::detached);
    ASSERT_TRUE(run_until(worker(), [&] { return woken.has_value(); }));
    EXPECT_EQ(receive_while_there(*stream, room), second);
  }
}

TEST_F(ReadinessStreamTest, WaitingConnectionsResumeInTheOrderTheirSocketsBecameReady) {
  constexpr std::size_t kConnections = 4;
  const std::array<std::size_t, kConnections> ready_order = {3, 1, 2, 0};
  std::vector<Connection> connections;
  std::vector<ReadinessStream> streams;
  streams.reserve(kConnections);
  for (std::size_t i = 0; i < kConnections; ++i) {
    connections.push_back(connect());
    std::optional<ReadinessStream> stream = open(connections.back().accepted);
    ASSERT_TRUE(stream);
    streams.push_back(std::move(*stream));
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < kConnections; ++i) {
    asio::co_spawn(worker(), note_order_of_wake(streams[i], i, order), asio::detached);
  }
  worker().run_for(50ms);
  ASSERT_TRUE(order.empty());

  // All become ready, one after the other, before the worker looks again.
  for (const std::size_t index : ready_order) {
    send_from(connections[index].peer, "x");
    ASSERT_TRUE(socket_shows(connections[index].accepted, POLLIN));
  }
  ASSERT_TRUE(run_until(worker(), [&] { return order.size() == kConnections; }));
  EXPECT_EQ(order, std::vector<std::size_t>(ready_order.begin(), ready_order.end()));
}

// The end is reported once, with or after the last bytes: a read that finds fewer bytes than
// it had room for must not wait for a report that will not come.
TEST_F(ReadinessStreamTest, TheEndOfTheStreamIsReadAtOnce) {
  struct Case {
    const char* name;
    std::string_view sent;
    bool reset;  // the peer leaves with a reset instead of its end of the stream
    asio::error_code end;
  };
  const std::array<Case, 3> cases = {{
      {"bytes and the end in one go", "tail", false, asio::error::eof},
      {"the end alone", "", false, asio::error::eof},
      {"a reset", "", true, asio::error::connection_reset},
  }};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Connection connection = connect();
    std::optional<ReadinessStream> stream = open(connection.accepted);
    ASSERT_TRUE(stream);
    ReadToEnd outcome;
    asio::co_spawn(worker(), read_to_end(*stream, outcome), asio::detached);
    worker().run_for(50ms);
    ASSERT_FALSE(outcome.error);

    if (!each.sent.empty()) {
      send_from(connection.peer, each.sent);
    }
    if (each.reset) {
      connection.peer.set_option(asio::socket_base::linger(true, 0));
      connection.peer.close();
    } else {
      connection.peer.shutdown(asio::socket_base::shutdown_send);
    }
    // All the peer did has arrived before the worker looks, so that the set reports it at once.
    ASSERT_TRUE(socket_shows(connection.accepted, POLLRDHUP));
    ASSERT_TRUE(run_until(worker(), [&] { return outcome.error.has_value(); }));
    EXPECT_EQ(outcome.bytes, each.sent);
    EXPECT_EQ(*outcome.error, each.end);
  }
}

// A closed socket's open file can outlive it (a forked child holds a copy), and the set goes on
// reporting it under the key it had; the stream that took its place must not hear of it.
TEST_F(ReadinessStreamTest, AStreamInAReusedSlotHearsNothingOfTheClosedSocket) {
  Connection old_connection = connect();
  std::optional<ReadinessStream> old_stream = open(old_connection.accepted);
  ASSERT_TRUE(old_stream);
  const int kept_copy = ::dup(old_connection.accepted);
  ASSERT_GE(kept_copy, 0);
  old_stream->close();

  Connection connection = connect();
  std::optional<ReadinessStream> stream = open(connection.accepted);
  ASSERT_TRUE(stream);
  std::optional<asio::error_code> woken;
  asio::co_spawn(worker(), note_wait(*stream, false, woken), asio::detached);
  worker().run_for(50ms);
  ASSERT_FALSE(woken);

  send_from(old_connection.peer, "old");
  ASSERT_TRUE(socket_shows(kept_copy, POLLIN));
  worker().run_for(100ms);
  EXPECT_FALSE(woken) << "woken by the socket closed before";

  send_from(connection.peer, "new");
  ASSERT_TRUE(run_until(worker(), [&] { return woken.has_value(); }));
  std::array<char, 16> buffer{};
  asio::error_code error;
  EXPECT_EQ(stream->receive_now(buffer, error), 3U);
  EXPECT_EQ(std::string_view(buffer.data(), 3), "new");
  ::close(kept_copy);
}

TEST_F(ReadinessStreamTest, WaitForWritingEndsOnceThePeerTakesBytes) {
  Connection connection = connect();
  std::optional<ReadinessStream> stream = open(connection.accepted);
  ASSERT_TRUE(stream);
  worker().run_for(20ms);  // the set's first report on the new socket

  const std::string chunk(std::size_t{64} * 1024, 'x');
  http::host::IoResult sent{http::host::IoStatus::done};
  for (int sends = 0; sends < 10000 && sent.status == http::host::IoStatus::done; ++sends) {
    sent = stream->send_now(chunk, false);
  }
  ASSERT_EQ(sent.status, http::host::IoStatus::would_block);

  std::optional<asio::error_code> woken;
  asio::co_spawn(worker(), note_wait(*stream, true, woken), asio::detached);
  worker().run_for(100ms);
  EXPECT_FALSE(woken) << "the peer has read nothing";

  connection.peer.non_blocking(true);
  std::vector<char> drained(std::size_t{256} * 1024);
  ASSERT_TRUE(run_until(worker(), [&] {
    asio::error_code error;
    while (!error) {
      connection.peer.read_some(asio::buffer(drained), error);
    }
    return woken.has_value();
  }));
  EXPECT_FALSE(*woken);
}

// A worker that ends while a connection waits lets the connection go: its frame is destroyed,
// and with it the stream, which closes the socket.
TEST_F(ReadinessStreamTest, AnEndingWorkerLetsItsWaitingConnectionsGo) {
  Connection connection = connect();
  std::optional<ReadinessStream> stream = open(connection.accepted);
  ASSERT_TRUE(stream);
  bool frame_destroyed = false;
  asio::co_spawn(worker(), wait_holding(std::move(*stream), frame_destroyed), asio::detached);
  worker().run_for(50ms);
  ASSERT_FALSE(frame_destroyed);

  end_worker();
  EXPECT_TRUE(frame_destroyed);
  ASSERT_TRUE(socket_shows(connection.peer.native_handle(), POLLIN));
  std::array<char, 16> buffer{};
  asio::error_code error;
  EXPECT_EQ(connection.peer.read_some(asio::buffer(buffer), error), 0U);
  EXPECT_EQ(error, asio::error::eof);
}

// A connection waits for writing while its socket is still writable, as after a send that took
// part of what it was given, and the set has a report for the socket queued before the wait's
// own turn. The wait must end once: ended again later, it finds the connection in its lingering
// close, waiting on nothing.
TEST_F(ReadinessStreamTest, AWaitOnAReadySocketEndsOnceWhenTheSetReportsTheSocketMeanwhile) {
  Connection connection = connect();
  std::optional<ReadinessStream> stream = open(connection.accepted);
  ASSERT_TRUE(stream);
  worker().run_for(20ms);  // the set's first report: the socket is writable
  send_from(connection.peer, "x");
  ASSERT_TRUE(socket_shows(connection.accepted, POLLIN));

  int waits_ended = 0;
  bool closed = false;
  asio::co_spawn(worker(), wait_writable_then_linger(*stream, waits_ended, closed), asio::detached);
  ASSERT_TRUE(run_until(worker(), [&] { return closed; }));
  EXPECT_EQ(waits_ended, 1);
}

}  // namespace
