/*
 * Puts slow clients and an ordinary one on the same server and checks that the ordinary one is
 * still served correctly and in time. Helper threads read large replies slowly or fetch files on a
 * keep-alive connection, while the test thread runs a swarm whose request heads arrive byte by
 * byte. The helpers share a stop flag, counters and a list of faults, which the test thread
 * reports after joining them. Memory is measured before the swarm and halfway through the heads,
 * and descriptors before the helpers start and after they are gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fetch_swarm.hpp"
#include "process_gauges.hpp"
#include "reply_check.hpp"
#include "served_site.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hardening::Fetch;

constexpr std::size_t kSlowHeads = 2000;
constexpr auto kRoundInterval = 75ms;
constexpr std::size_t kSlowReaders = 4;
constexpr std::size_t kSlowReadPiece = 4096;
constexpr auto kSlowReadPause = 50ms;
// A small receive buffer lets the kernel take in little on the reader's behalf, so the unread rest
// weighs on the sending side.
constexpr int kSlowReceiveBuffer = 16384;
constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kMediumSize = 256U << 10U;
// With 4096 bytes per 50 ms pause a reader takes about 80 KiB a second, so 32 MiB would last
// almost seven minutes and the slow readers are still at it when the swarm ends.
constexpr std::size_t kLargeSize = 32U << 20U;
constexpr auto kAnswerBound = 5s;

std::string get(std::string_view path, std::string_view range = "") {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
  if (!range.empty()) {
    request += "Range: " + std::string(range) + "\r\n";
  }
  return request + "\r\n";
}

// Collects what went wrong in the helper threads, for the test thread to report.
class Faults {
 public:
  void add(std::string fault) {
    const std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
  }
  // Returns a copy made under the lock, so the caller can walk through it without holding up a
  // helper.
  std::vector<std::string> all() const {
    const std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> faults_;
};

// Asks for a large reply and takes it in small pieces with pauses, checking every byte, until
// told to stop; the server must hold the rest back without holding anyone else up.
void read_slowly(std::uint16_t port, const Fetch& fetch, const std::atomic<bool>& stop,
                 Faults& faults, std::atomic<std::size_t>& bytes_read) {
  test_support::RawClient socket(port, "127.0.0.1", kSlowReceiveBuffer);
  if (!socket.connected() || !socket.send(fetch.request)) {
    faults.add("a slow reader could not send its request");
    return;
  }
  hardening::ReplyCheck check(fetch);
  while (!stop && !check.done()) {
    const std::string piece = socket.read_bytes(kSlowReadPiece, kAnswerBound);
    // An empty piece counts as starvation: even a slow reader must get something within the bound.
    if (piece.empty()) {
      faults.add("a slow reader got nothing for 5 s");
      return;
    }
    check.feed(piece);
    bytes_read += piece.size();
    if (check.failed()) {
      faults.add("slow reader: " + check.failure());
      return;
    }
    std::this_thread::sleep_for(kSlowReadPause);
  }
  // When stopped early the rest of the reply is still on its way, and a reset gives it up without
  // reading it.
  socket.reset();
}

// An ordinary client on one keep-alive connection: every reply must be right and complete
// within the bound.
void use_normally(std::uint16_t port, const std::vector<Fetch>& fetches,
                  const std::atomic<bool>& stop, Faults& faults, std::atomic<std::size_t>& served,
                  std::atomic<std::int64_t>& slowest_ms) {
  test_support::RawClient client(port);
  // The flag is looked at only between passes, so a pass once begun finishes all its fetches
  // unless one goes wrong.
  while (!stop) {
    for (const Fetch& fetch : fetches) {
      const auto asked = Clock::now();
      client.send(fetch.request);
      const std::string wrong = hardening::wrong_in(fetch, client.read_reply(true, kAnswerBound));
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
      // Load and store are separate steps, which loses no update because a single thread runs this
      // function.
      slowest_ms = std::max<std::int64_t>(slowest_ms, took);
      if (!wrong.empty()) {
        faults.add("normal client, " + fetch.request.substr(0, fetch.request.find('\r')) +
                   ", after " + std::to_string(took) + " ms: " + wrong);
        return;
      }
      ++served;
    }
  }
}

TEST(SlowClients, TricklingHeadsAndSlowReadersHoldNobodyElseUp) {
  // Server and clients live in one process and draw on the same limit, so it is raised before any
  // connection is made.
  const std::size_t limit = hardening::raise_descriptor_limit();
  hardening::ServedSite site;
  const std::string page = hardening::patterned(kPageSize, 7);
  const std::string medium = hardening::patterned(kMediumSize, 8);
  const std::string large = hardening::patterned(kLargeSize, 9);
  site.write("page.bin", page);
  site.write("medium.bin", medium);
  site.write("large.bin", large);

  // Each Fetch only views its content, so the strings above must outlive these lists. The suffix
  // range "-100" of the 262144-byte file starts at 262044.
  const std::vector<Fetch> normal_fetches = {
      {get("/medium.bin"), 200, "", medium, {}, "", {0, kMediumSize}},
      {get("/page.bin"), 200, "", page, {}, "", {0, kPageSize}},
      {get("/medium.bin", "bytes=100-199,-100"),
       206,
       "",
       medium,
       {{100, 100}, {kMediumSize - 100, 100}},
       "application/octet-stream",
       {}},
  };
  // The end offsets are inclusive: 8 MiB from 0 ends at 8388607, and 8 MiB from 16777216 ends at
  // 25165823.
  const std::vector<Fetch> slow_fetches = {
      {get("/large.bin"), 200, "", large, {}, "", {0, kLargeSize}},
      {get("/large.bin", "bytes=0-8388607,16777216-25165823"),
       206,
       "",
       large,
       {{0, 8U << 20U}, {16U << 20U, 8U << 20U}},
       "application/octet-stream",
       {}},
  };

  hardening::SwarmPlan plan;
  // Each connection costs two descriptors, one per end. A limit of 1024 allows 412 connections,
  // leaving 200 descriptors for everything else.
  plan.connections = std::min(kSlowHeads, limit / 2 - 100);
  plan.fetches = {{get("/page.bin"), 200, "", page, {}, "", {0, kPageSize}}};
  plan.trickle_interval = kRoundInterval;
  // One byte goes out per round, so the 35 bytes of this request make 35 rounds.
  const std::size_t rounds = plan.fetches.front().request.size();
  // The trickling takes 35 times 75 ms, or 2.625 s; the other 30 s are for the replies.
  plan.limit = kRoundInterval * rounds + 30s;
  std::int64_t resident_midway = 0;
  plan.after_round = [&](std::size_t round) {
    // In round 17 of 35 no head is complete, so the server is holding a partial one for each
    // connection.
    if (round == rounds / 2) {
      resident_midway = hardening::resident_kib();
    }
  };

  // Counted with the server running but no client connected, the state that must be reached again
  // at the end.
  const std::size_t descriptors_before = hardening::open_descriptors();
  Faults faults;
  std::atomic<bool> stop = false;
  std::atomic<std::size_t> normal_served = 0;
  std::atomic<std::int64_t> normal_slowest_ms = 0;
  std::atomic<std::size_t> slowly_read = 0;
  std::vector<std::thread> helpers;
  for (std::size_t i = 0; i < kSlowReaders; ++i) {
    // The readers alternate between the lists' entries: 0 and 2 take the whole file, 1 and 3 the
    // two ranges. The threads hold references, so everything passed here must live until they are
    // joined.
    helpers.emplace_back(read_slowly, site.port(), std::cref(slow_fetches[i % slow_fetches.size()]),
                         std::cref(stop), std::ref(faults), std::ref(slowly_read));
  }
  helpers.emplace_back(use_normally, site.port(), std::cref(normal_fetches), std::cref(stop),
                       std::ref(faults), std::ref(normal_served), std::ref(normal_slowest_ms));

  // The helpers' own buffers are in place before the resident set is first measured.
  const auto settle_deadline = Clock::now() + kAnswerBound;
  // The wait ends once the slow readers together have 16384 bytes and the normal client has
  // finished one pass, or after 5 s.
  while ((slowly_read < kSlowReaders * kSlowReadPiece || normal_served < normal_fetches.size()) &&
         Clock::now() < settle_deadline) {
    std::this_thread::sleep_for(10ms);
  }
  const std::int64_t resident_before = hardening::resident_kib();
  const hardening::SwarmReport report = hardening::run_swarm(site.port(), plan);
  // The flag must be set before the joins, as the normal client has no other regular end.
  stop = true;
  for (std::thread& helper : helpers) {
    helper.join();
  }
  const std::size_t descriptors_after = hardening::wait_for_descriptors_at_most(descriptors_before);

  const double growth_kib = static_cast<double>(resident_midway - resident_before);
  std::printf(
      "[ hostile  ] %zu connections sent a %zu-byte head one byte per %lld ms; %zu replies "
      "right, %zu failed\n"
      "[ hostile  ] resident set %lld KiB before, %lld KiB with every head half sent: %.2f KiB "
      "per slow connection (this process's own bookkeeping per connection included)\n"
      "[ hostile  ] %zu slow readers took %zu bytes; the normal client got %zu replies right, "
      "the slowest in %lld ms\n",
      report.connected, rounds, static_cast<long long>(kRoundInterval.count()), report.requests,
      report.failures, static_cast<long long>(resident_before),
      static_cast<long long>(resident_midway), growth_kib / static_cast<double>(plan.connections),
      kSlowReaders, slowly_read.load(), normal_served.load(),
      static_cast<long long>(normal_slowest_ms.load()));
  for (const std::string& sample : report.failure_samples) {
    ADD_FAILURE() << sample;
  }
  for (const std::string& fault : faults.all()) {
    ADD_FAILURE() << fault;
  }
  EXPECT_FALSE(report.timed_out);
  // Each swarm connection sends a single request, so right replies and connections must match.
  EXPECT_EQ(report.requests, plan.connections);
  EXPECT_GT(normal_served, 0U);
  EXPECT_GT(slowly_read, 0U);
  // The wait above stops at or below the target; equality also catches a count that fell too low.
  EXPECT_EQ(descriptors_after, descriptors_before);
  EXPECT_TRUE(site.panic_lines().empty()) << site.panic_lines().front();
}

}  // namespace
