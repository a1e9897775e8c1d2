/*
 * Changes a 64 MiB file while the server is sending it, and checks that the reply keeps to the
 * length it announced. The test reads through a small receive buffer and counts what has arrived;
 * a second thread watches that count and cuts or extends the file once 1 MiB is in. A cut must end
 * in a closed connection, while growth must leave a complete reply and a connection that still
 * works. Afterwards a new connection must see the file in its new state, and the number of open
 * descriptors must return to its starting value.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process_gauges.hpp"
#include "reply_check.hpp"
#include "served_site.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace std::chrono_literals;
using hardening::Fetch;
using hardening::Span;

constexpr std::size_t kMiB = 1U << 20U;
constexpr std::size_t kFileSize = 64 * kMiB;
// The cut lies beyond what can have been sent when it happens and well before the end of the file,
// so sending runs into the new end.
constexpr std::size_t kCutSize = 16 * kMiB;  // page-aligned: no partial page is zeroed
constexpr std::size_t kGrowth = kMiB;
constexpr std::size_t kChangeAfter = kMiB;  // body bytes the client has read before the change
// Small enough that the server can only be a few MiB ahead of the reader when the file changes.
constexpr int kReceiveBuffer = 65536;

enum class Change { truncate, grow };

// `range` is what is sent, while `parts` or `single` is what is expected back. They are written
// separately and must describe the same bytes.
struct ChangeCase {
  const char* name;
  std::string range;        // the request's Range value; "" for the whole file
  std::vector<Span> parts;  // for several ranges
  Span single;              // for one range, or the whole file
  Change change;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// No Connection header is sent, so under HTTP/1.1 the connection stays open for a next request.
std::string get(std::string_view path, std::string_view range = "") {
  std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
  if (!range.empty()) {
    request += "Range: " + std::string(range) + "\r\n";
  }
  return request + "\r\n";
}

// Starts from a plain 200 and adjusts it: several ranges give a 206 whose parts have their own
// type, one range a 206 with Content-Range.
Fetch fetch_for(const ChangeCase& c, std::string_view content) {
  Fetch fetch{get("/changing.bin", c.range), 200, "", content, c.parts, "", c.single};
  if (!c.parts.empty()) {
    fetch.status = 206;
    fetch.part_type = "application/octet-stream";
  } else if (!c.range.empty()) {
    fetch.status = 206;
    // The last position is inclusive, hence the -1: from 1 MiB to the end gives "bytes
    // 1048576-67108863/67108864".
    fetch.content_range = "bytes " + std::to_string(c.single.first) + "-" +
                          std::to_string(c.single.first + c.single.length - 1) + "/" +
                          std::to_string(content.size());
  }
  return fetch;
}

class ChangingFile : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangingFile, NeverSendsMoreThanAnnouncedAndClosesWhenShort) {
  const ChangeCase& c = GetParam();
  hardening::ServedSite site;
  const std::string original = hardening::patterned(kFileSize, 4);
  const std::string growth = hardening::patterned(kGrowth, 0x5EED0000);
  const std::filesystem::path path = site.write("changing.bin", original);
  site.write("small.txt", "small\n");

  const Fetch fetch = fetch_for(c, original);
  // The count is taken with the site running but before the client connects, as the baseline for
  // the check at the end.
  const std::size_t descriptors_before = hardening::open_descriptors();
  test_support::RawClient socket(site.port(), "127.0.0.1", kReceiveBuffer);
  ASSERT_TRUE(socket.connected());
  ASSERT_TRUE(socket.send(fetch.request));

  std::atomic<std::size_t> received = 0;
  std::atomic<bool> changed = false;
  // The deadline makes the thread finish even if the reply stalls, so the join below cannot hang.
  // No ASSERT may stand between here and the join: returning early would destroy a running thread
  // object, which ends the whole process.
  std::thread changer([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received < kChangeAfter && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (c.change == Change::truncate) {
      changed = ::truncate(path.c_str(), static_cast<off_t>(kCutSize)) == 0;
    } else {
      std::ofstream file(path, std::ios::binary | std::ios::app);
      file.write(growth.data(), static_cast<std::streamsize>(growth.size()));
      changed = file.good();
    }
  });

  // Every byte is checked as it arrives; a stall of 5 s ends the reading.
  hardening::ReplyCheck check(fetch);
  std::string beyond;
  while (!check.done() && !check.failed()) {
    const std::string piece = socket.read_some(5s);
    if (piece.empty()) {
      break;
    }
    const std::size_t used = check.feed(piece);
    // Whatever the check did not use lies behind the announced body. The loop stops once the reply
    // is complete, so the last value stands.
    beyond = piece.substr(used);
    received += piece.size();
  }
  changer.join();
  ASSERT_TRUE(changed) << "the file could not be changed";
  EXPECT_FALSE(check.failed()) << check.failure();
  EXPECT_EQ(beyond, "") << "bytes after the announced body";

  if (c.change == Change::truncate) {
    // If the whole body had arrived, the cut would have come too late to test anything.
    ASSERT_FALSE(check.done()) << "the whole body had left before the file was cut";
    std::printf("[ hostile  ] cut while sending: %zu of %s announced body bytes arrived\n",
                check.body_received(),
                test_support::header_value(check.head(), "Content-Length").c_str());
    // The length was announced before the cut and cannot be taken back, so closing is how the
    // client learns that the body is incomplete.
    EXPECT_TRUE(socket.peer_closed()) << "a body that ended short left the connection open; "
                                      << check.body_received() << " body bytes arrived";
  } else {
    ASSERT_TRUE(check.done()) << check.body_received() << " body bytes arrived";
    // Anything sent beyond the announced length would stand in front of this reply.
    const Fetch small{get("/small.txt"), 200, "", "small\n", {}, "", {0, 6}};
    ASSERT_TRUE(socket.send(small.request));
    std::string reply;
    // Reads until the reply is right; the 4096-byte limit stops a wrong one from being collected
    // for long.
    while (!hardening::wrong_in(small, reply).empty() && reply.size() < 4096) {
      const std::string piece = socket.read_some(5s);
      if (piece.empty()) {
        break;
      }
      reply += piece;
    }
    EXPECT_EQ(hardening::wrong_in(small, reply), "");
  }

  // A new connection gets the file as it is now.
  const std::string now =
      c.change == Change::truncate ? original.substr(0, kCutSize) : original + growth;
  const Fetch whole{get("/changing.bin"), 200, "", now, {}, "", {0, now.size()}};
  {
    // The inner block ends this connection before the descriptors are counted.
    test_support::RawClient again(site.port());
    ASSERT_TRUE(again.send(whole.request));
    EXPECT_EQ(hardening::wrong_in(whole, again.read_reply(true, 20s)), "");
  }
  socket.close();
  // The file of a reply that ended short is closed with its connection.
  EXPECT_EQ(hardening::wait_for_descriptors_at_most(descriptors_before), descriptors_before);
  EXPECT_TRUE(site.panic_lines().empty());
}

// These are the same five 4 MiB pieces as in the Range text below: 8 MiB is 8388608, and the piece
// ends at 12582911. The cut at 16 MiB leaves the first two whole and puts the other three past the
// end.
const std::vector<Span> kSpreadParts = {{0, 4 * kMiB},
                                        {8 * kMiB, 4 * kMiB},
                                        {20 * kMiB, 4 * kMiB},
                                        {40 * kMiB, 4 * kMiB},
                                        {56 * kMiB, 4 * kMiB}};
const std::string kSpreadRange =
    "bytes=0-4194303,8388608-12582911,20971520-25165823,"
    "41943040-46137343,58720256-62914559";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangingFile,
    testing::Values(
        ChangeCase{"WholeFileCut", "", {}, {0, kFileSize}, Change::truncate},
        ChangeCase{"OneRangeCut", "bytes=1048576-", {}, {kMiB, kFileSize - kMiB}, Change::truncate},
        ChangeCase{"ManyRangesCut", kSpreadRange, kSpreadParts, {}, Change::truncate},
        ChangeCase{"WholeFileGrown", "", {}, {0, kFileSize}, Change::grow},
        ChangeCase{"OneRangeGrown", "bytes=1048576-", {}, {kMiB, kFileSize - kMiB}, Change::grow},
        ChangeCase{"ManyRangesGrown", kSpreadRange, kSpreadParts, {}, Change::grow}),
    [](const testing::TestParamInfo<ChangeCase>& param_info) {
      // The name becomes part of the test's name, so it must be unique and made of letters and
      // digits.
      return std::string(param_info.param.name);
    });

}  // namespace
