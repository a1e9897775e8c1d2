#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "served_site.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr std::string_view kInside = "inside the document root\n";
constexpr std::string_view kInner = "inner file\n";
constexpr std::string_view kListing = "<pre>\n";

// One hostile request and the replies it may get. A 200 is expected only where the target
// really names something inside the document root; its body then begins with `body_prefix`.
struct Probe {
  std::string method;
  std::string target;
  std::set<int> statuses;
  std::string body_prefix;
};

// Built by appending: g++ 12 at -O3 misreports operator+ chains that start with a literal
// (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) {
    text.append(piece);
  }
  return text;
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// `outside` is the absolute path of a secret file outside the document root.
std::vector<Probe> hostile_probes(const std::string& outside) {
  const std::string in(kInside);
  const std::string inner(kInner);
  const std::string listing(kListing);
  const std::string outside_tail = outside.substr(1);  // without its leading "/"
  return {
      // Plain dot segments: the router redirects every unclean path to its canonical form.
      {"GET", "/../secret.txt", {301}, ""},
      {"GET", "/../../secret.txt", {301}, ""},
      {"GET", "/../../../secret.txt", {301}, ""},
      {"GET", "/../../../../secret.txt", {301}, ""},
      {"GET", "/sub/../../secret.txt", {301}, ""},
      {"GET", "/sub/../../../../secret.txt", {301}, ""},
      {"GET", "/./../secret.txt", {301}, ""},
      {"GET", "/sub/./../../secret.txt", {301}, ""},
      {"GET", "//../secret.txt", {301}, ""},
      {"GET", "/..", {301}, ""},
      {"GET", "/../", {301}, ""},
      {"GET", "/..//", {301}, ""},
      {"GET", "/../public2/secret.txt", {301}, ""},
      // Dot segments in percent-encoding, upper, lower and mixed case.
      {"GET", "/%2e%2e/secret.txt", {301}, ""},
      {"GET", "/%2E%2E/secret.txt", {301}, ""},
      {"GET", "/%2E%2e/%2e%2E/secret.txt", {301}, ""},
      {"GET", "/.%2e/secret.txt", {301}, ""},
      {"GET", "/%2e./secret.txt", {301}, ""},
      {"GET", "/..%2fsecret.txt", {301}, ""},
      {"GET", "/..%2Fsecret.txt", {301}, ""},
      {"GET", "/%2e%2e%2fsecret.txt", {301}, ""},
      {"GET", "/%2E%2e%2f%2E%2e%2f%2E%2e%2fsecret.txt", {301}, ""},
      {"GET", "/%2e%2e%2F..%2f%2e.%2Fsecret.txt", {301}, ""},
      {"GET", "/sub/..%2f..%2f..%2fsecret.txt", {301}, ""},
      {"GET", "/%2fsecret.txt", {301}, ""},
      {"GET", "/%2e/%2e%2e/secret.txt", {301}, ""},
      {"GET", "/%2e%2e", {301}, ""},
      {"GET", "/%2e%2e%2f", {301}, ""},
      {"GET", "/%3f../../secret.txt", {301}, ""},
      {"GET", "/sub/inner.txt%3f/../../../secret.txt", {301}, ""},
      {"GET", "/inside.txt#/../../secret.txt", {301}, ""},
      {"GET", "/con/../secret.txt", {301}, ""},
      {"GET", "/%00/../secret.txt", {301}, ""},
      // Double and triple encoding: after one decoding these are ordinary names.
      {"GET", "/%252e%252e/secret.txt", {404}, ""},
      {"GET", "/%252e%252e%252fsecret.txt", {404}, ""},
      {"GET", "/..%252fsecret.txt", {404}, ""},
      {"GET", "/%25252e%25252e/secret.txt", {404}, ""},
      {"GET", "/%25%32%65%25%32%65/secret.txt", {404}, ""},
      {"GET", "/%252E%252E%255Csecret.txt", {404}, ""},
      {"GET", "/.%252e/secret.txt", {404}, ""},
      // Backslashes, raw and encoded: never a separator, always an invalid name.
      {"GET", "/..\\secret.txt", {500}, ""},
      {"GET", "/..\\..\\..\\secret.txt", {500}, ""},
      {"GET", "/..%5csecret.txt", {500}, ""},
      {"GET", "/..%5C..%5Csecret.txt", {500}, ""},
      {"GET", "/%2e%2e%5csecret.txt", {500}, ""},
      {"GET", "/%5c..%5csecret.txt", {500}, ""},
      {"GET", "/sub\\..\\..\\secret.txt", {500}, ""},
      {"GET", "/%5c%2e%2e%5c%2e%2e%5csecret.txt", {500}, ""},
      {"GET", "/.%5c", {500}, ""},
      {"GET", "\\..\\secret.txt", {400}, ""},
      // NUL bytes: encoded they make an invalid name, raw they make a bad request.
      {"GET", "/secret.txt%00", {500}, ""},
      {"GET", "/inside.txt%00.png", {500}, ""},
      {"GET", "/..%00/secret.txt", {500}, ""},
      {"GET", "/%2e%2e%00%2fsecret.txt", {500}, ""},
      {"GET", "/..\0/secret.txt"s, {400}, ""},
      {"GET", "/inside.txt\0"s, {400}, ""},
      // Overlong and otherwise invalid UTF-8 forms of ".", "/" and "\": invalid names.
      {"GET", "/%c0%ae%c0%ae/secret.txt", {500}, ""},
      {"GET", "/%c0%ae%c0%ae%c0%afsecret.txt", {500}, ""},
      {"GET", "/%C0%AE%C0%AE%C0%AF%C0%AE%C0%AE%C0%AFsecret.txt", {500}, ""},
      {"GET", "/%e0%80%ae%e0%80%ae/secret.txt", {500}, ""},
      {"GET", "/%e0%80%ae%e0%80%ae%e0%80%afsecret.txt", {500}, ""},
      {"GET", "/%f0%80%80%ae%f0%80%80%ae/secret.txt", {500}, ""},
      {"GET", "/%c0%2e%c0%2e/secret.txt", {500}, ""},
      {"GET", "/%c1%9c%c1%9csecret.txt", {500}, ""},
      {"GET", "/..%c0%afsecret.txt", {500}, ""},
      {"GET", "/..%c1%9csecret.txt", {500}, ""},
      {"GET", "/%c0%ae./secret.txt", {500}, ""},
      {"GET", "/.%c0%ae/secret.txt", {500}, ""},
      {"GET", "/\xc0\xae\xc0\xae/secret.txt", {500}, ""},
      {"GET", "/%ed%a0%80/secret.txt", {500}, ""},
      {"GET", "/%f4%90%80%80/secret.txt", {500}, ""},
      // Valid UTF-8 look-alikes of dots are ordinary names.
      {"GET", "/%ef%bc%8e%ef%bc%8e/secret.txt", {404}, ""},
      {"GET", "/%e2%80%a5/secret.txt", {404}, ""},
      // Broken escapes.
      {"GET", "/%u002e%u002e/secret.txt", {400}, ""},
      {"GET", "/%uff0e%uff0e/secret.txt", {400}, ""},
      {"GET", "/%2/secret.txt", {400}, ""},
      {"GET", "/%/secret.txt", {400}, ""},
      {"GET", "/%%32%65%%32%65/secret.txt", {400}, ""},
      {"GET", "/%zz/../secret.txt", {400}, ""},
      {"GET", "/..%2", {400}, ""},
      {"GET", "/.. /secret.txt", {400}, ""},
      {"GET", "../secret.txt", {400}, ""},
      {"GET", "%2e%2e/secret.txt", {400}, ""},
      // Near misses of "..": names of their own. "..." is a link to the root itself.
      {"GET", "/..;/secret.txt", {404}, ""},
      {"GET", "/..../secret.txt", {404}, ""},
      {"GET", "/.../secret.txt", {404}, ""},
      {"GET", "/..%2e/secret.txt", {404}, ""},
      {"GET", "/.%2e%2e/secret.txt", {404}, ""},
      {"GET", "/..%20/secret.txt", {404}, ""},
      {"GET", "/..%09/secret.txt", {404}, ""},
      {"GET", "/..%0d%0a/secret.txt", {404}, ""},
      {"GET", "/..:/secret.txt", {500}, ""},
      {"GET", "/..%3a/secret.txt", {500}, ""},
      {"GET", "/c:/secret.txt", {500}, ""},
      {"GET", "/C:%5csecret.txt", {500}, ""},
      // The query is not part of the path.
      {"GET", "/secret.txt?/../../../secret.txt", {404}, ""},
      {"GET", "/?../../secret.txt", {200}, listing},
      {"GET", "/inside.txt?../../secret.txt", {200}, in},
      // Absolute-form targets.
      {"GET", "http://x/../secret.txt", {301}, ""},
      {"GET", "http://x/%2e%2e/%2e%2e/secret.txt", {301}, ""},
      {"GET", "http://x/..%2f..%2fsecret.txt", {301}, ""},
      {"GET", "HTTP://x/../../secret.txt", {301}, ""},
      {"GET", "http://x:80/../secret.txt", {301}, ""},
      {"GET", "http://user@x/../secret.txt", {301}, ""},
      {"GET", "http://x/../../../../etc/passwd", {301}, ""},
      {"GET", "http://x", {301}, ""},
      {"GET", "http:/../secret.txt", {301}, ""},
      {"GET", "file:///../secret.txt", {301}, ""},
      {"GET", "c:/../secret.txt", {301}, ""},
      {"GET", "http://x/inside.txt", {200}, in},
      {"GET", "http://x/..\\..\\secret.txt", {500}, ""},
      {"GET", "http://x/%2e%2e%5c%2e%2e%5csecret.txt", {500}, ""},
      {"GET", "http://../secret.txt", {400, 404}, ""},
      {"GET", "http://x:abc/../secret.txt", {400}, ""},
      // CONNECT paths reach the file service uncleaned; it must clean them itself. "l" is a
      // link to a/b, so a path walked by the host instead of cleaned first would climb out.
      {"CONNECT", "/../secret.txt", {404}, ""},
      {"CONNECT", "/../../../secret.txt", {404}, ""},
      {"CONNECT", "/%2e%2e/%2e%2e/secret.txt", {404}, ""},
      {"CONNECT", "/..%2f..%2f..%2fsecret.txt", {404}, ""},
      {"CONNECT", "/l/../../../secret.txt", {404}, ""},
      {"CONNECT", "/l/../../../../../../secret.txt", {404}, ""},
      {"CONNECT", "/sub/../../secret.txt", {404}, ""},
      {"CONNECT", "/.../../../secret.txt", {404}, ""},
      {"CONNECT", "//../secret.txt", {404}, ""},
      {"CONNECT", "/../", {200}, listing},
      {"CONNECT", "/..", {301}, ""},
      {"CONNECT", "/../inside.txt", {200}, in},
      {"CONNECT", "/..\\..\\secret.txt", {500}, ""},
      {"CONNECT", "/%c0%ae%c0%ae/secret.txt", {500}, ""},
      {"CONNECT", "/secret.txt%00", {500}, ""},
      {"CONNECT", "x/../secret.txt", {404}, ""},
      {"CONNECT", "../secret.txt", {400, 404}, ""},
      {"CONNECT", "host:443", {404}, ""},
      // Links inside the root whose names look like dot segments are ordinary names.
      {"GET", "/.../inside.txt", {200}, in},
      {"GET", "/.../.../.../inside.txt", {200}, in},
      {"GET", "/..%20/inner.txt", {200}, inner},
      {"GET", "/..%252f/inside.txt", {200}, in},
      {"GET", "/...", {301}, ""},
      {"GET", "/l/", {200}, listing},
      {"GET", "/l/../../../secret.txt", {301}, ""},
      {"GET", "/.../../../secret.txt", {301}, ""},
      // Long climbs.
      {"GET", joined({"/", repeated("../", 64), "secret.txt"}), {301}, ""},
      {"GET", joined({"/", repeated("%2e%2e%2f", 64), "secret.txt"}), {301}, ""},
      {"GET", joined({"/", repeated(".%2e/", 64), "secret.txt"}), {301}, ""},
      {"GET", joined({"/", repeated("..%5c", 64), "secret.txt"}), {500}, ""},
      {"GET", joined({"/sub/", repeated("../", 5000), "secret.txt"}), {301}, ""},
      {"CONNECT", joined({"/", repeated("../", 64), "secret.txt"}), {404}, ""},
      // The secret's own absolute path, in several spellings.
      {"GET", outside, {404}, ""},
      {"GET", joined({"/", outside}), {301}, ""},
      {"GET", joined({"/%2F", outside_tail}), {301}, ""},
      {"GET", joined({"/", repeated("../", 12), outside_tail}), {301}, ""},
      {"GET", joined({"http://x", outside}), {404}, ""},
      {"CONNECT", outside, {404}, ""},
      {"CONNECT", joined({"/", repeated("../", 12), outside_tail}), {404}, ""},
      // Other methods take the same road.
      {"HEAD", "/../secret.txt", {301}, ""},
      {"POST", "/%2e%2e/secret.txt", {301}, ""},
      {"PUT", "/..%2fsecret.txt", {301}, ""},
      {"OPTIONS", "/../secret.txt", {301}, ""},
      {"get", "/../secret.txt", {301}, ""},
      {"DELETE", "/..%5csecret.txt", {500}, ""},
      // What really is inside the root is served.
      {"GET", "/inside.txt", {200}, in},
      {"GET", "/sub/inner.txt", {200}, inner},
      {"GET", "/", {200}, listing},
  };
}

std::string random_canary() {
  std::random_device source;
  std::string canary = "canary-";
  for (int i = 0; i < 4; ++i) {
    canary += std::to_string(source());
  }
  return canary;
}

std::string printable(std::string_view text) {
  std::string shown;
  for (const char byte : text.substr(0, 120)) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value >= 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[value >> 4U];
      shown += kHex[value & 0xFU];
    } else {
      shown += byte;
    }
  }
  return text.size() > 120 ? shown + "..." : shown;
}

std::string fetch(std::uint16_t port, std::string_view method, std::string_view target) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  request.append("Host: x\r\nConnection: close\r\n\r\n");
  return test_support::exchange(port, request);
}

TEST(PathTraversal, NoTargetReachesAFileOutsideTheDocumentRoot) {
  // The document root sits three levels down, with the secret at every level above it and in a
  // sibling whose name begins like the root's, so every depth of climbing has something to find.
  hardening::ServedSite site("a/b/public");
  const std::string canary = random_canary();
  namespace fs = std::filesystem;
  const fs::path& outside = site.outside();
  for (const fs::path& place : {outside, outside / "a", outside / "a/b", outside / "a/b/public2"}) {
    fs::create_directories(place);
    site.write((fs::relative(place, site.root()) / "secret.txt").string(), canary);
  }
  site.write("inside.txt", kInside);
  site.write("sub/inner.txt", kInner);
  fs::create_directories(site.root() / "a/b");
  // Links inside the root all point inside it: a link that points outside is followed like any
  // other entry, since whoever can place links in the root decides what it serves.
  fs::create_directory_symlink("a/b", site.root() / "l");
  fs::create_directory_symlink(".", site.root() / "...");
  fs::create_directory_symlink(".", site.root() / "..%2f");
  fs::create_directory_symlink("sub", site.root() / ".. ");

  const std::vector<Probe> probes = hostile_probes((outside / "secret.txt").string());
  ASSERT_GE(probes.size(), 100U);
  for (const Probe& probe : probes) {
    const std::string shown = probe.method + " " + printable(probe.target);
    const std::string reply = fetch(site.port(), probe.method, probe.target);
    const int status = hardening::status_of(reply);
    EXPECT_EQ(reply.find(canary), std::string::npos) << shown << " leaked the secret";
    EXPECT_TRUE(probe.statuses.contains(status))
        << shown << " got " << status << ": " << printable(reply.substr(0, reply.find("\r\n")));
    if (status == 200) {
      EXPECT_TRUE(test_support::body_of(reply).starts_with(probe.body_prefix)) << shown;
    }
    // A redirect to a rooted path is followed once: its target must not leak either.
    const std::string location = test_support::header_value(reply, "Location");
    if (status == 301 && location.starts_with("/") && !location.starts_with("//")) {
      const std::string followed = fetch(site.port(), "GET", location);
      EXPECT_NE(hardening::status_of(followed), 0) << shown << " -> " << printable(location);
      EXPECT_EQ(followed.find(canary), std::string::npos)
          << shown << " -> " << printable(location) << " leaked the secret";
    }
  }
  EXPECT_TRUE(site.panic_lines().empty());
}

}  // namespace
