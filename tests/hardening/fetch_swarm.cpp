/*
 * Drives a crowd of non-blocking TCP connections to a loopback port from one thread with epoll and
 * checks the replies. run_swarm() builds a Swarm and runs it: run() opens links while handshake
 * slots are free, triggers the trickle rounds and passes epoll events to handle(), which acts on
 * the link's phase. A link sends a request, has the reply checked as its bytes arrive, and moves
 * on to the next fetch until it turns idle or fails. The counters in Swarm have to follow the
 * phase changes, since run() ends once finished_ reaches the number of links.
 */
#include "fetch_swarm.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

namespace hardening {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeptFailureSamples = 10;
constexpr std::uint32_t kSourceNetwork = 0x7F400000;  // 127.64.0.0: loopback, off 127.0.0.1
constexpr std::uint32_t kSourcesPerBlock = 250;

std::string error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A link goes from waiting through connecting to sending, alternates between sending and reading
// once per fetch, and ends idle with its socket open; fail() moves it to closed from whichever
// phase it is in.
enum class Phase { waiting, connecting, sending, reading, idle, closed };

struct Link {
  int fd = -1;
  Phase phase = Phase::waiting;
  std::size_t fetch = 0;
  std::size_t sent = 0;
  std::optional<ReplyCheck> check;
  Clock::time_point started;
};

// Each connection from a loopback address of its own (127.64.b.h), its port picked at connect
// time: the ports of one source address then only have to be distinct per destination.
sockaddr_in source_address(std::size_t index) {
  // Index 9999 gives block 39 and host 250; hosts run from 1 to 250, clear of 0 and 255.
  const auto block = static_cast<std::uint32_t>(index / kSourcesPerBlock);
  const auto host = static_cast<std::uint32_t>(index % kSourcesPerBlock) + 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kSourceNetwork | ((block & 0xFFFFU) << 8U) | host);
  return address;
}

class Swarm {
 public:
  Swarm(std::uint16_t port, const SwarmPlan& plan)
      : plan_(plan), links_(plan.connections), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    target_.sin_family = AF_INET;
    target_.sin_port = htons(port);
    target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;
  ~Swarm() {
    for (Link& link : links_) {
      if (link.fd >= 0) {
        ::close(link.fd);
      }
    }
    if (epoll_ >= 0) {
      ::close(epoll_);
    }
  }

  SwarmReport run();

 private:
  void open_link(std::size_t index);
  void connected(std::size_t index);
  void start_fetch(Link& link);
  void send_more(std::size_t index, std::size_t most);
  void read_available(std::size_t index);
  void complete_fetch(std::size_t index);
  void watch(const Link& link, std::uint32_t events, int operation = EPOLL_CTL_MOD) const;
  void trickle_round();
  void fail(std::size_t index, const std::string& reason);
  void handle(std::size_t index, std::uint32_t events);

  // Held by reference, so the caller's plan has to outlive the Swarm.
  const SwarmPlan& plan_;
  // Sized once in the constructor and never resized: watch() derives a link's index from its
  // address, and the handlers hold references across calls.
  std::vector<Link> links_;
  int epoll_;
  sockaddr_in target_{};
  SwarmReport report_;
  std::size_t opened_ = 0;
  std::size_t connecting_ = 0;
  std::size_t open_ = 0;
  std::size_t finished_ = 0;
};

void Swarm::watch(const Link& link, std::uint32_t events, int operation) const {
  epoll_event event{};
  event.events = events;
  event.data.u64 = static_cast<std::uint64_t>(&link - links_.data());
  ::epoll_ctl(epoll_, operation, link.fd, &event);
}

void Swarm::fail(std::size_t index, const std::string& reason) {
  Link& link = links_[index];
  ++report_.failures;
  if (report_.failure_samples.size() < kKeptFailureSamples) {
    report_.failure_samples.push_back("connection " + std::to_string(index) + ", fetch " +
                                      std::to_string(link.fetch) + ": " + reason);
  }
  if (link.phase == Phase::connecting) {
    --connecting_;
  }
  // An idle link was already counted as finished when it turned idle.
  if (link.phase != Phase::idle) {
    ++finished_;
  }
  if (link.fd >= 0) {
    // Only connected() raises open_, so a link that fails before that must not lower it.
    if (link.phase != Phase::connecting && link.phase != Phase::waiting) {
      --open_;
    }
    ::close(link.fd);
    // Closing also took the socket out of the epoll set; -1 keeps the destructor from closing a
    // descriptor number that may have been reused.
    link.fd = -1;
  }
  link.phase = Phase::closed;
}

void Swarm::open_link(std::size_t index) {
  Link& link = links_[index];
  link.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (link.fd < 0) {
    fail(index, std::string("socket: ") + error_text(errno));
    return;
  }
  const int on = 1;
  ::setsockopt(link.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  const sockaddr_in source = source_address(index);
  if (::bind(link.fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    fail(index, std::string("bind: ") + error_text(errno));
    return;
  }
  link.phase = Phase::connecting;
  ++connecting_;
  const int result =
      ::connect(link.fd, reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
  if (result != 0 && errno != EINPROGRESS) {
    fail(index, std::string("connect: ") + error_text(errno));
    return;
  }
  // The socket has to be registered before connected() runs, as that changes the registration with
  // EPOLL_CTL_MOD.
  watch(link, EPOLLOUT, EPOLL_CTL_ADD);
  if (result == 0) {
    connected(index);
  }
}

void Swarm::connected(std::size_t index) {
  Link& link = links_[index];
  --connecting_;
  ++report_.connected;
  ++open_;
  report_.peak_open = std::max(report_.peak_open, open_);
  link.phase = Phase::sending;
  // With nothing to fetch, the link is finished at once and merely stays open; EPOLLIN still
  // reports a close by the server.
  if (plan_.fetches.empty()) {
    link.phase = Phase::idle;
    ++finished_;
    watch(link, EPOLLIN);
    return;
  }
  start_fetch(link);
  if (plan_.trickle_interval.count() == 0) {
    send_more(index, SIZE_MAX);
  } else {
    // No EPOLLOUT here: epoll is level-triggered, so a writable socket would keep waking the loop
    // between rounds.
    watch(link, EPOLLIN);
  }
}

void Swarm::start_fetch(Link& link) {
  link.phase = Phase::sending;
  link.sent = 0;
  link.check.emplace(plan_.fetches[link.fetch]);
  link.started = Clock::now();
}

// Sends at most `most` bytes of the current request: SIZE_MAX for all that is left, 1 for a
// trickle round. A 40-byte request thus takes 40 successful rounds, and the link stays in sending
// until the last byte is out.
void Swarm::send_more(std::size_t index, std::size_t most) {
  Link& link = links_[index];
  const std::string& request = plan_.fetches[link.fetch].request;
  while (link.sent < request.size() && most > 0) {
    const std::size_t size = std::min(most, request.size() - link.sent);
    const ssize_t sent = ::send(link.fd, request.data() + link.sent, size, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket buffer is full. Without trickling, handle() resumes at link.sent on EPOLLOUT,
      // while EPOLLIN lets an early reply or close be seen.
      watch(link, EPOLLIN | EPOLLOUT);
      return;
    }
    if (sent <= 0) {
      fail(index, std::string("send: ") + error_text(errno));
      return;
    }
    link.sent += static_cast<std::size_t>(sent);
    most -= static_cast<std::size_t>(sent);
  }
  if (link.sent == request.size()) {
    link.phase = Phase::reading;
    watch(link, EPOLLIN);
  }
}

void Swarm::trickle_round() {
  for (std::size_t index = 0; index < links_.size(); ++index) {
    if (links_[index].phase == Phase::sending) {
      send_more(index, 1);
    }
  }
}

void Swarm::complete_fetch(std::size_t index) {
  Link& link = links_[index];
  ++report_.requests;
  report_.latencies_us.push_back(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - link.started).count());
  link.check.reset();
  // After the last fetch this index equals fetches.size() and no longer names a fetch; the idle
  // phase keeps it from being used as one.
  if (++link.fetch == plan_.fetches.size()) {
    link.phase = Phase::idle;
    ++finished_;
    watch(link, EPOLLIN);
    return;
  }
  start_fetch(link);
  if (plan_.trickle_interval.count() == 0) {
    send_more(index, SIZE_MAX);
  }
}

void Swarm::read_available(std::size_t index) {
  thread_local std::array<char, 65536> buffer;
  Link& link = links_[index];
  for (;;) {
    const ssize_t received = ::recv(link.fd, buffer.data(), buffer.size(), 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    if (received < 0) {
      fail(index, std::string("recv: ") + error_text(errno));
      return;
    }
    if (received == 0) {
      if (link.phase == Phase::idle) {
        fail(index, "the server closed an idle keep-alive connection");
      } else {
        link.check->end_of_stream();
        fail(index, link.check->failure());
      }
      return;
    }
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(received));
    if (link.phase == Phase::idle) {
      fail(index, "bytes after the last reply");
      return;
    }
    const std::size_t used = link.check->feed(bytes);
    if (link.check->failed()) {
      fail(index, link.check->failure());
      return;
    }
    bytes.remove_prefix(used);
    if (link.check->done()) {
      // A full reply while request bytes are still unsent means that the server answered without
      // having the whole request.
      if (link.phase == Phase::sending) {
        fail(index, "a reply before the request was complete");
        return;
      }
      complete_fetch(index);
      // The next request starts only after this reply is complete, so surplus bytes answer
      // nothing. The finished reply stays counted.
      if (!bytes.empty()) {
        fail(index, "bytes beyond the end of the reply");
        return;
      }
      // complete_fetch() can fail the link while sending the next request, and its descriptor is
      // then gone.
      if (link.phase == Phase::closed) {
        return;
      }
    }
  }
}

void Swarm::handle(std::size_t index, std::uint32_t events) {
  Link& link = links_[index];
  switch (link.phase) {
    case Phase::connecting: {
      // SO_ERROR holds the result of the asynchronous connect; zero together with EPOLLOUT means
      // that the handshake is complete.
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0) {
        fail(index, std::string("connect: ") + error_text(error));
        return;
      }
      if ((events & EPOLLOUT) != 0) {
        connected(index);
      }
      return;
    }
    case Phase::sending:
      if ((events & EPOLLOUT) != 0 && plan_.trickle_interval.count() == 0) {
        send_more(index, SIZE_MAX);
      }
      // send_more() may have closed the link just now, so the phase is looked at again.
      if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && link.phase != Phase::closed) {
        read_available(index);
      }
      return;
    case Phase::reading:
    case Phase::idle: read_available(index); return;
    case Phase::waiting:
    case Phase::closed: return;
  }
}

SwarmReport Swarm::run() {
  const auto deadline = Clock::now() + plan_.limit;
  const bool trickling = plan_.trickle_interval.count() > 0;
  auto next_round = Clock::now() + plan_.trickle_interval;
  std::size_t round = 0;
  std::vector<epoll_event> events(1024);
  while (finished_ < links_.size()) {
    const auto now = Clock::now();
    if (now >= deadline) {
      // Unfinished links are not counted as failures; this flag tells of them.
      report_.timed_out = true;
      break;
    }
    while (opened_ < links_.size() && connecting_ < plan_.connect_window) {
      open_link(opened_++);
    }
    if (trickling && now >= next_round) {
      trickle_round();
      // Advances from the planned time, not from now, so a late round does not shift the schedule;
      // missed rounds are caught up one per loop pass.
      next_round += plan_.trickle_interval;
      if (plan_.after_round) {
        plan_.after_round(++round);
      }
    }
    const auto wake = trickling ? std::min(deadline, next_round) : std::min(deadline, now + 100ms);
    // Clamped to zero below, since a negative timeout would make epoll_wait() block without limit.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(std::max<std::int64_t>(0, wait.count())));
    for (int i = 0; i < ready; ++i) {
      handle(static_cast<std::size_t>(events[static_cast<std::size_t>(i)].data.u64),
             events[static_cast<std::size_t>(i)].events);
    }
  }
  return std::move(report_);
}

}  // namespace

// Nearest-rank percentile: with 5 latencies a share of 0.5 gives ceil(2.5) = 3, the third
// smallest. The clamp turns the rank 0 of a zero share into the smallest value and holds shares
// above 1 at the largest. Without any latency the result is 0.
double SwarmReport::percentile_ms(double share) const {
  if (latencies_us.empty()) {
    return 0.0;
  }
  std::vector<std::int64_t> sorted = latencies_us;
  std::sort(sorted.begin(), sorted.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1]) / 1000.0;
}

SwarmReport run_swarm(std::uint16_t port, const SwarmPlan& plan) {
  Swarm swarm(port, plan);
  // The report is moved out before the destructor closes the connections that are still open.
  return swarm.run();
}

}  // namespace hardening
