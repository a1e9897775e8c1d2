#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reply_check.hpp"

namespace hardening {

using namespace std::chrono_literals;

// A crowd of loopback connections, driven by one thread, each running the same fetches one
// after another on its keep-alive connection and checking every reply byte for byte.
struct SwarmPlan {
  std::size_t connections = 0;
  std::vector<Fetch> fetches;
  // Zero: each request goes out at once. Otherwise every connection sends one byte of its
  // request per interval, all connections in the same round.
  std::chrono::milliseconds trickle_interval{0};
  std::chrono::milliseconds limit{30000};  // for the whole run
  std::size_t connect_window = 256;        // handshakes in flight at once
  // Called after every trickle round with the round's number.
  std::function<void(std::size_t)> after_round;
};

struct SwarmReport {
  std::size_t connected = 0;  // connections that were established
  std::size_t peak_open = 0;  // connections open at the same time, at most
  std::size_t requests = 0;   // replies that were complete and right
  std::size_t failures = 0;   // connections that failed (wrong byte, reset, early close, ...)
  std::vector<std::string> failure_samples;  // the first few reasons
  std::vector<std::int64_t> latencies_us;    // per right reply, from first byte sent
  bool timed_out = false;

  [[nodiscard]] double percentile_ms(double share) const;
};

// Runs the plan against the server on `port` and returns what happened. Connections come from
// many loopback source addresses, so that thousands of them leave no shortage of ports behind.
// Every connection stays open until all have finished, so they are all open at the peak.
SwarmReport run_swarm(std::uint16_t port, const SwarmPlan& plan);

}  // namespace hardening
