/*
 * Opens as many keep-alive connections to a served site as the descriptor limit allows, up to ten
 * thousand, and has each fetch a small file, a single range, a whole larger file and a set of
 * three ranges. The swarm checks the replies; the test then compares its counts with the plan and
 * waits for the descriptors to be released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fetch_swarm.hpp"
#include "load_scale.hpp"
#include "process_gauges.hpp"
#include "served_site.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kWantedConnections = 10000;
constexpr std::size_t kSmallSize = 1000;
// The expected Content-Range text below spells this size out, and the fixed ranges must fit within
// it, so they change together.
constexpr std::size_t kMediumSize = 65536;
// Descriptors kept free for the test's own files and the server's fixed ones.
constexpr std::size_t kSpareDescriptors = 100;

std::string get(std::string_view path, std::string_view range = "") {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
  if (!range.empty()) {
    request += "Range: " + std::string(range) + "\r\n";
  }
  return request + "\r\n";
}

TEST(ManyConnections, EveryByteIsRightWithThousandsOpenAtOnce) {
  const std::size_t limit = hardening::raise_descriptor_limit();
  hardening::ServedSite site;
  const std::string small = hardening::patterned(kSmallSize, 5);
  const std::string medium = hardening::patterned(kMediumSize, 6);
  site.write("small.bin", small);
  site.write("medium.bin", medium);

  // Both ends of every connection live in this process.
  const std::size_t baseline = hardening::open_descriptors();
  // A connection takes two descriptors: a limit of 1024 with a baseline of 24 leaves (1024 - 24 -
  // 100) / 2 = 450. The comparison comes first because the unsigned subtraction would wrap.
  const std::size_t room =
      limit > baseline + kSpareDescriptors ? (limit - baseline - kSpareDescriptors) / 2 : 0;
  hardening::SwarmPlan plan;
  // The sanitizer builds look for races and memory faults, not for scale: a 2-CPU machine under
  // ThreadSanitizer could not finish ten thousand connections' fetches in the time limit.
  const std::size_t wanted = hardening::under_sanitizers()
                                 ? hardening::scaled(kWantedConnections, 1000)
                                 : kWantedConnections;
  // Under a sanitizer, two CPUs want 1250 connections, while one CPU's 625 is raised to 1000.
  plan.connections = std::min(wanted, room);
  ASSERT_GT(plan.connections, 0U) << "no descriptors to spare (limit " << limit << ")";
  plan.limit = 50s;
  plan.fetches = {
      {get("/small.bin"), 200, "", small, {}, "", {0, kSmallSize}},
      {get("/medium.bin", "bytes=1000-50999"),
       206,
       "bytes 1000-50999/65536",
       medium,
       {},
       "",
       {1000, 50000}},
      {get("/medium.bin"), 200, "", medium, {}, "", {0, kMediumSize}},
      {get("/medium.bin", "bytes=0-99,60000-60099,-50"),
       206,
       "",
       medium,
       {{0, 100}, {60000, 100}, {kMediumSize - 50, 50}},
       "application/octet-stream",
       {}},
  };

  const auto started = std::chrono::steady_clock::now();
  const hardening::SwarmReport report = hardening::run_swarm(site.port(), plan);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  std::printf(
      "[ hostile  ] %zu connections (descriptor limit %zu, %u usable CPUs%s), %zu open at the "
      "peak\n"
      "[ hostile  ] %zu requests right, %zu connections failed, in %lld ms; latency p50 %.2f ms, "
      "p99 %.2f ms, max %.2f ms\n",
      plan.connections, limit, hardening::usable_cpus(),
      hardening::under_sanitizers() ? ", sanitizers" : "", report.peak_open, report.requests,
      report.failures, static_cast<long long>(took.count()), report.percentile_ms(0.5),
      report.percentile_ms(0.99), report.percentile_ms(1.0));
  for (const std::string& sample : report.failure_samples) {
    ADD_FAILURE() << sample;
  }
  // Checked apart from the failures, because links cut off by the time limit are not counted among
  // them.
  EXPECT_FALSE(report.timed_out);
  EXPECT_EQ(report.failures, 0U);
  EXPECT_EQ(report.connected, plan.connections);
  // Holds because finished links stay open, idle, until the swarm is destroyed.
  EXPECT_EQ(report.peak_open, plan.connections);
  EXPECT_EQ(report.requests, plan.connections * plan.fetches.size());

  // The client ends are closed when run_swarm() returns, but the server closes its own ends in its
  // own time.
  EXPECT_EQ(hardening::wait_for_descriptors_at_most(baseline), baseline);
  // The streamed front() is evaluated only when the check fails, so there is a line to show.
  EXPECT_TRUE(site.panic_lines().empty()) << site.panic_lines().front();
}

}  // namespace
