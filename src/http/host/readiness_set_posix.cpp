// The worker's readiness set on Linux: an edge-triggered epoll its context waits on.

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include "http/host/host.hpp"

namespace http::host {
namespace {

// How many events one look at the set takes. The context's own reactor takes as many per poll,
// so that connections waiting here and the context's own work take turns in rounds of one size.
constexpr int kEventsPerLook = 128;

// Edge-triggered: the set reports a socket once per change, and a connection learns the rest
// from its own reads and sends (one that moved less than it could, or nothing, clears the flag).
// Registered once for both directions, so that no wait costs a system call.
constexpr std::uint32_t kWatchedEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// A socket's place in the set. The event of a socket carries its slot and the slot's generation:
// an event that arrives for a socket already gone (its descriptor may live on in a forked child,
// which keeps it in the set) names an older generation and is dropped.
struct Slot {
  SocketReadiness* record = nullptr;
  std::uint32_t generation = 0;
};

std::uint64_t watch_key(std::uint32_t slot, std::uint32_t generation) {
  return (static_cast<std::uint64_t>(generation) << 32) | slot;
}

// The set is a service of the worker's context: the context ends it before the reactor, so that
// the connections still waiting here are let go while everything they hold can still close.
class EpollReadinessSet final : public asio::execution_context::service, public ReadinessSet {
 public:
  static inline asio::execution_context::id id;

  // Made by asio::use_service for an io_context, the only kind of context it is asked of.
  explicit EpollReadinessSet(asio::execution_context& context)
      : asio::execution_context::service(context),
        descriptor_(static_cast<asio::io_context&>(context)) {
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
      return;
    }
    asio::error_code error;
    descriptor_.assign(set, error);
    if (error) {
      ::close(set);
      return;
    }
    wait_for_events();
  }

  [[nodiscard]] bool is_open() const { return descriptor_.is_open(); }

  std::optional<std::uint64_t> watch(SocketHandle socket, SocketReadiness& record) override {
    std::uint32_t slot = 0;
    if (free_slots_.empty()) {
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
    }
    const std::uint64_t watched = watch_key(slot, slots_[slot].generation);
    epoll_event event{};
    event.events = kWatchedEvents;
    event.data.u64 = watched;
    if (::epoll_ctl(descriptor_.native_handle(), EPOLL_CTL_ADD, socket, &event) != 0) {
      free_slots_.push_back(slot);
      return std::nullopt;
    }
    slots_[slot].record = &record;
    return watched;
  }

  void move_record(std::uint64_t watched, SocketReadiness& record) override {
    if (Slot* slot = slot_of(watched)) {
      slot->record = &record;
    }
  }

  void unwatch(std::uint64_t watched) override {
    // Closing the socket takes it out of the set, unless a forked child still holds it; either
    // way the next generation of the slot no longer hears of it.
    if (Slot* slot = slot_of(watched)) {
      slot->record = nullptr;
      ++slot->generation;
      free_slots_.push_back(static_cast<std::uint32_t>(watched));
    }
  }

 private:
  void shutdown() override {
    // Letting a wait go ends its connection, which unwatches its socket: the slots change under
    // the loop, so each is looked at afresh.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (SocketReadiness* record = slots_[i].record) {
        const std::unique_ptr<PendingWait> released = std::move(record->waiting);
        record->waiting_for = SocketReadiness::Want::nothing;
      }
    }
    // The set's own descriptor stays open until the service is destroyed: a context's services
    // may be shut down on a thread with a descriptor table of its own, and closing it there
    // would leave it open in the table it was made in.
  }

  Slot* slot_of(std::uint64_t watched) {
    const auto slot = static_cast<std::uint32_t>(watched);
    const auto generation = static_cast<std::uint32_t>(watched >> 32);
    if (slot >= slots_.size() || slots_[slot].generation != generation) {
      return nullptr;
    }
    return &slots_[slot];
  }

  // Waits, through the context, until the set has something to report.
  void wait_for_events() {
    descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [this](const asio::error_code& error) {
                             if (!error) {
                               look();
                             }
                           });
  }

  // One look at the set: what it reports goes into the records, and the connections waiting
  // for it are resumed in place, in the order the set reports them (the order their sockets
  // became ready). While looks find something, the next one comes on the context's next turn,
  // after the work the context has of its own; re-arming the wait would cost a system call.
  void look() {
    std::array<epoll_event, kEventsPerLook> events{};
    int count = 0;
    do {
      count = ::epoll_wait(descriptor_.native_handle(), events.data(), kEventsPerLook, 0);
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
      Slot* slot = slot_of(events[i].data.u64);
      if (slot != nullptr && slot->record != nullptr) {
        report(events[i].events, *slot->record);
      }
    }
    if (count > 0) {
      asio::post(descriptor_.get_executor(), [this] { look(); });
    } else {
      wait_for_events();
    }
  }

  static void report(std::uint32_t what, SocketReadiness& record) {
    if ((what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
      record.ended = true;
    }
    if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
      record.readable = true;
    }
    if ((what & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
      record.writable = true;
    }
    const bool wanted = (record.waiting_for == SocketReadiness::Want::read && record.readable) ||
                        (record.waiting_for == SocketReadiness::Want::write && record.writable);
    if (wanted && record.waiting) {
      record.waiting_for = SocketReadiness::Want::nothing;
      // Taken off the record first: resuming the connection may end it, and its record with it.
      std::unique_ptr<PendingWait> resumed = std::move(record.waiting);
      PendingWait& wait = *resumed;
      wait.resume(std::move(resumed));
    }
  }

  asio::posix::stream_descriptor descriptor_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
};

}  // namespace

ReadinessSet* readiness_set(asio::io_context& context) {
  auto& set = asio::use_service<EpollReadinessSet>(context);
  return set.is_open() ? &set : nullptr;
}

}  // namespace http::host
