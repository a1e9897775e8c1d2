/*
 * Lets clients leave in the middle of costly replies and checks that the server frees their
 * descriptors and serves others correctly. The test thread runs through each pairing of request
 * and departure, one connection at a time, while a bystander thread checks its own replies on a
 * single connection. The bystander must be stopped before its faults are read and before
 * descriptors are counted again. A last request on a new connection shows that the server still
 * answers.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "load_scale.hpp"
#include "process_gauges.hpp"
#include "reply_check.hpp"
#include "served_site.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace std::chrono_literals;
using hardening::Fetch;
using hardening::Span;

constexpr std::size_t kLargeSize = 32U << 20U;
constexpr std::size_t kRangedSize = 4U << 20U;
constexpr std::size_t kMediumSize = 1U << 20U;
constexpr std::size_t kRangeCount = 2000;
constexpr std::size_t kListedEntries = 5000;
constexpr std::string_view kOctets = "application/octet-stream";

// `extra` must consist of whole header lines, each with its own line break, since only the closing
// empty line is added.
std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

// The ways a client can leave in the middle of a reply.
enum class Departure {
  reset_after_a_few_bytes,  // reads the start of the reply, then resets
  reset_without_reading,    // resets right after sending the request
  close_without_reading,    // an orderly close that leaves the reply unread
  close_after_a_while,      // reads a good part of the reply, then closes
  reset_mid_request,        // sends half of the request, then resets
  reset_after_pipelining,   // sends the request many times over, reads a little, resets
  // Announces a body too large to skip, so that the server closes with a lingering wait after
  // the reply; resets during the reply.
  reset_while_closing,
};

// The test walks this list, so a new way to leave has to be entered here too or it is never tried.
constexpr Departure kDepartures[] = {
    Departure::reset_after_a_few_bytes, Departure::reset_without_reading,
    Departure::close_without_reading,   Departure::close_after_a_while,
    Departure::reset_mid_request,       Departure::reset_after_pipelining,
    Departure::reset_while_closing,
};

// Results of sends and reads are ignored on purpose of the role: the verdict comes from the
// bystander and the descriptor count. A client that cannot connect simply does nothing.
void depart(std::uint16_t port, const std::string& request, Departure departure) {
  test_support::RawClient socket(port);
  if (!socket.connected()) {
    return;
  }
  switch (departure) {
    case Departure::reset_after_a_few_bytes:
      socket.send(request);
      socket.read_bytes(100);
      socket.reset();
      break;
    case Departure::reset_without_reading:
      socket.send(request);
      socket.reset();
      break;
    case Departure::close_without_reading:
      socket.send(request);
      socket.close();
      break;
    case Departure::close_after_a_while:
      socket.send(request);
      // Each hostile reply is longer than this, so the close still comes in mid-reply; the
      // shortest, the listing, has 420013 bytes before chunking.
      socket.read_bytes(300000);
      socket.close();
      break;
    case Departure::reset_mid_request:
      // Half a request never includes the empty line that ends the head: for "/many/" the server
      // gets "GET /many/ HTTP/" and no more.
      socket.send(std::string_view(request).substr(0, request.size() / 2));
      socket.reset();
      break;
    case Departure::reset_after_pipelining: {
      std::string pipelined;
      // Eight requests in one send leave further ones waiting while the first reply is still going
      // out.
      for (int i = 0; i < 8; ++i) {
        pipelined += request;
      }
      socket.send(pipelined);
      socket.read_bytes(5000);
      socket.reset();
      break;
    }
    case Departure::reset_while_closing: {
      std::string announcing = request;
      // The last two bytes are the empty line that ends the head, so the new header goes in just
      // before them. The announced body is never sent.
      announcing.insert(announcing.size() - 2, "Content-Length: 300000\r\n");
      socket.send(announcing);
      socket.read_bytes(100);
      socket.reset();
      break;
    }
  }
}

// A client that keeps asking for a file, a multi-range body and a long listing on one
// keep-alive connection, and checks every byte of every reply.
class Bystander {
 public:
  Bystander(std::uint16_t port, std::vector<Fetch> fetches, std::string listing_request,
            std::string listing)
      : port_(port),
        fetches_(std::move(fetches)),
        listing_request_(std::move(listing_request)),
        listing_(std::move(listing)),
        thread_([this] { run(); }) {}
  // The thread works on this very object through `this`, so it must not be copied or moved.
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  ~Bystander() { stop(); }

  // Can be called more than once: after an explicit stop the destructor finds nothing to join. It
  // may block until the pass in progress is over.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  [[nodiscard]] std::size_t served() const { return served_; }
  // The list has no lock and belongs to the thread while that runs, so read it only after stop().
  [[nodiscard]] const std::vector<std::string>& faults() const { return faults_; }

 private:
  void run() {
    test_support::RawClient client(port_);
    // The stop flag is looked at between passes only, so each pass covers all fetches and the
    // listing unless a fault ends it.
    while (!stopping_ && faults_.empty()) {
      for (const Fetch& fetch : fetches_) {
        client.send(fetch.request);
        const std::string wrong = hardening::wrong_in(fetch, client.read_reply(true, 5s));
        if (!wrong.empty()) {
          faults_.push_back(fetch.request.substr(0, fetch.request.find('\r')) + ": " + wrong);
          return;
        }
        ++served_;
      }
      client.send(listing_request_);
      const std::string reply = client.read_reply(true, 5s);
      // The listing is expected in chunks, so it is decoded before the comparison. Broken coding
      // yields an empty optional, which never equals the listing and so counts as a fault.
      const auto body = hardening::dechunked(test_support::body_of(reply));
      if (!reply.starts_with("HTTP/1.1 200 OK\r\n") || body != listing_) {
        faults_.push_back("the listing came back wrong: " + reply.substr(0, 200));
        return;
      }
      ++served_;
    }
  }

  std::uint16_t port_;
  std::vector<Fetch> fetches_;
  std::string listing_request_;
  std::string listing_;
  std::atomic<bool> stopping_ = false;
  std::atomic<std::size_t> served_ = 0;
  std::vector<std::string> faults_;
  // Must stay the last member: members are initialised in this order, and run() uses the others as
  // soon as the thread starts.
  std::thread thread_;
};

TEST(VanishingClients, LeaveNoDescriptorBehindAndDisturbNobodyElse) {
  hardening::ServedSite site;
  const std::string large = hardening::patterned(kLargeSize, 1);
  const std::string ranged = hardening::patterned(kRangedSize, 2);
  const std::string medium = hardening::patterned(kMediumSize, 3);
  site.write("large.bin", large);
  site.write("ranged.bin", ranged);
  site.write("medium.bin", medium);
  std::string listing = "<pre>\n";
  for (std::size_t i = 0; i < kListedEntries; ++i) {
    // The names are 34 characters long and fit with room to spare. Padding to five digits makes
    // order by name the same as order by number, in which the expected listing is built; unpadded,
    // 10 would sort before 2.
    std::array<char, 64> name{};
    (void)std::snprintf(name.data(), name.size(), "entry-%05zu-with-a-longer-name.txt", i);
    site.write(std::string("many/") + name.data(), "");
    listing += std::string("<a href=\"") + name.data() + "\">" + name.data() + "</a>\n";
  }
  listing += "</pre>\n";

  std::string many_ranges = "bytes=";
  std::vector<Span> spans;
  for (std::size_t i = 0; i < kRangeCount; ++i) {
    // Gaps of 1000 bytes keep the ranges from touching: 0-999, 2000-2999 and so on. The last is
    // 3998000-3998999, still inside the 4194304-byte file.
    spans.push_back({i * 2000, 1000});
    many_ranges.append(i == 0 ? "" : ",").append(std::to_string(i * 2000));
    many_ranges.append("-").append(std::to_string(i * 2000 + 999));
  }
  const std::vector<std::string> hostile_requests = {
      get("/large.bin"), get("/ranged.bin", "Range: " + many_ranges + "\r\n"), get("/many/")};

  // Lengths include both ends, so 5000-70000 is 65001 bytes, and "-7" starts at 1048569 of
  // 1048576. The open range 4096- is a single one, so its place is told in the reply head and not
  // in a multipart body.
  const std::vector<Fetch> bystander_fetches = {
      {get("/medium.bin"), 200, "", medium, {}, "", {0, kMediumSize}},
      {get("/medium.bin", "Range: bytes=10-19,5000-70000,-7\r\n"),
       206,
       "",
       medium,
       {{10, 10}, {5000, 65001}, {kMediumSize - 7, 7}},
       std::string(kOctets),
       {}},
      {get("/medium.bin", "Range: bytes=4096-\r\n"),
       206,
       "bytes 4096-" + std::to_string(kMediumSize - 1) + "/" + std::to_string(kMediumSize),
       medium,
       {},
       "",
       {4096, kMediumSize - 4096}},
  };

  // Taken before the bystander connects, so its descriptors must be gone as well when the counts
  // are compared.
  const std::size_t descriptors_before = hardening::open_descriptors();
  const std::size_t rounds = hardening::scaled(40, 4);
  {
    Bystander bystander(site.port(), bystander_fetches, get("/many/"), listing);
    for (std::size_t round = 0; round < rounds; ++round) {
      for (const std::string& request : hostile_requests) {
        // Three requests times seven departures make 21 clients per round.
        for (const Departure departure : kDepartures) {
          depart(site.port(), request, departure);
        }
      }
    }
    // Joining the thread makes its faults readable here, and its connection closes as run()
    // returns.
    bystander.stop();
    EXPECT_TRUE(bystander.faults().empty()) << bystander.faults().front();
    EXPECT_GT(bystander.served(), 0U);
    std::printf("[ hostile  ] %zu departing clients; the bystander got %zu replies right\n",
                rounds * hostile_requests.size() * std::size(kDepartures), bystander.served());
  }

  // The server may notice a departure late, so the count gets time to fall before it is judged.
  const std::size_t descriptors_after = hardening::wait_for_descriptors_at_most(descriptors_before);
  std::printf("[ hostile  ] open descriptors: %zu before, %zu after\n", descriptors_before,
              descriptors_after);
  EXPECT_EQ(descriptors_after, descriptors_before);

  // The server still serves, and still gets every byte right.
  test_support::RawClient after(site.port());
  // The multi-range fetch is used again because its reply has to match in the head, the part
  // headers and three separate pieces of the file.
  after.send(bystander_fetches[1].request);
  EXPECT_EQ(hardening::wrong_in(bystander_fetches[1], after.read_reply(true, 5s)), "");
  EXPECT_TRUE(site.panic_lines().empty()) << site.panic_lines().front();
}

}  // namespace
