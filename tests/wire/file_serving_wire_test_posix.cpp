/*
 * Sends raw requests for files to an in-process server and checks the exact heads, bodies and
 * redirects that come back. Most tests share a fixture that builds a fresh document root, service
 * and server, and add files of their own before asking for them. Other tests change a large file
 * in mid-transfer, put a pipe in its place, or serve from a process without special rights. Where
 * stray body bytes could go unnoticed, a second request on the same connection brings them to
 * light, as they would stand in front of its reply.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files/file_service.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

using namespace std::chrono_literals;

// Pins a file's modification time so that the expected Last-Modified can be written out. A failed
// ASSERT leaves only this function; the calling test runs on with the failure recorded.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time.
  const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT},
                                         timespec{static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0) << path;
}

// Makes content in which misplaced data shows. The letters step by 7 within a block, and the i /
// 4096 term shifts the pattern by one letter from block to block: offset 0 gives "a", offset 1
// gives "h" and offset 4096 gives "v", where it would be "u" without the shift. Only lower-case
// letters occur, so zeros or an appended "Z" cannot pass for content.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  }
  return content;
}

// Reads from the client until a whole reply head has arrived; the body stays unread.
std::string read_head(test_support::RawClient& client) {
  std::string head;
  // The size limit ends the loop when the blank line never comes.
  while (!head.ends_with("\r\n\r\n") && head.size() < 8192) {
    // Taking a single byte at a time keeps the loop from swallowing the start of the body, which
    // the caller reads or leaves waiting on purpose.
    const std::string byte = client.read_bytes(1);
    // Nothing arrived, so the partial head is returned and the caller's check of its fields fails.
    if (byte.empty()) {
      break;
    }
    head += byte;
  }
  return head;
}

// GoogleTest builds a new fixture for each test, so files added or changed by one test are not
// seen by the next.
class FileServingWireTest : public testing::Test {
 protected:
  FileServingWireTest() {
    // The fixed time 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT, the value the exact replies
    // below expect.
    set_mtime(root_.write_file("a.css", "body{a:b}\n"), 1700000000, 0);
    root_.write_file("small.txt", "small");
    root_.make_dir("my dir");
    root_.make_dir("docs");
  }

  // Sends one request on a connection of its own and returns the reply with its date masked. Only
  // the exact prefix "HEAD " turns off waiting for a body, so a lower-case "head" is read like a
  // GET.
  std::string exchange(const std::string& request) {
    test_support::RawClient client(server_.port());
    EXPECT_TRUE(client.connected());
    client.send(request);
    return test_support::mask_date(client.read_reply(!request.starts_with("HEAD ")));
  }

  // The order counts: the service needs the root's path and the server needs the service.
  // Destruction runs the other way, so the server goes before the files it serves.
  test_support::ScratchDir root_;
  files::FileService service_{root_.path().string(), nullptr};
  test_support::InProcessServer server_{service_};
};

TEST_F(FileServingWireTest, ContentReplyGoesOutWithExactlyItsFields) {
  EXPECT_EQ(exchange("GET /a.css HTTP/1.1\r\nHost: t\r\n\r\n"),
            "HTTP/1.1 200 OK\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 10\r\n"
            "Content-Type: text/css; charset=utf-8\r\n"
            "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
            "Date: <date>\r\n"
            "\r\n"
            "body{a:b}\n");
}

TEST_F(FileServingWireTest, HeadAnnouncesTheLengthAndSendsNoBody) {
  test_support::RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  // Both requests go out in one send, so the second is already waiting when the HEAD is answered.
  client.send("HEAD /a.css HTTP/1.1\r\nHost: t\r\n\r\nGET /small.txt HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(test_support::mask_date(client.read_reply(false)),
            "HTTP/1.1 200 OK\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 10\r\n"
            "Content-Type: text/css; charset=utf-8\r\n"
            "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
            "Date: <date>\r\n"
            "\r\n");
  // Had any body bytes followed the head, they would stand in front of this reply.
  const std::string next = client.read_reply();
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next;
  EXPECT_EQ(test_support::body_of(next), "small");
}

// Method names are case-sensitive, so "head" does not get the treatment of HEAD.
TEST_F(FileServingWireTest, LowerCaseHeadIsNotHeadAndGetsTheBody) {
  const std::string reply = exchange("head /a.css HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_EQ(test_support::body_of(reply), "body{a:b}\n");
}

TEST_F(FileServingWireTest, LastModifiedFollowsTheFilesTime) {
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    std::string expected;  // "" for no field
  };
  // A time of exactly zero yields no field, while one second later does. Fractions are cut off,
  // not rounded: 999999999 nanoseconds past 12:00:00 still reads 12:00:00.
  const std::vector<Case> cases = {
      {0, 0, ""},
      {1, 0, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {1700049600, 999999999, "Wed, 15 Nov 2023 12:00:00 GMT"},
  };
  const auto path = root_.write_file("timed.txt", "t");
  for (const auto& c : cases) {
    set_mtime(path, c.seconds, c.nanoseconds);
    const std::string reply = exchange("GET /timed.txt HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_EQ(test_support::header_value(reply, "Last-Modified"), c.expected) << c.seconds;
    // Searching the raw reply tells a missing field from one sent with an empty value.
    EXPECT_EQ(reply.find("Last-Modified") != std::string::npos, !c.expected.empty()) << reply;
  }
}

TEST_F(FileServingWireTest, EmptyFileWithoutExtensionIsPlainTextOfLengthZero) {
  // The time is pinned to one second because the whole reply is compared, and zero would drop the
  // Last-Modified field.
  set_mtime(root_.write_file("empty", ""), 1, 0);
  EXPECT_EQ(exchange("GET /empty HTTP/1.1\r\nHost: t\r\n\r\n"),
            "HTTP/1.1 200 OK\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Last-Modified: Thu, 01 Jan 1970 00:00:01 GMT\r\n"
            "Date: <date>\r\n"
            "\r\n");
}

TEST_F(FileServingWireTest, LocalRedirectsCarryTheLocationAsBuilt) {
  EXPECT_EQ(exchange("GET /my%20dir HTTP/1.1\r\nHost: t\r\n\r\n"),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Location: my dir/\r\n"
            "Date: <date>\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  // Seen from /docs/index.html, "./" is the directory itself, and the query is carried over.
  EXPECT_EQ(test_support::header_value(
                exchange("GET /docs/index.html?x=1 HTTP/1.1\r\nHost: t\r\n\r\n"), "Location"),
            "./?x=1");
  // A bare "?" with nothing behind it is dropped from the Location.
  EXPECT_EQ(
      test_support::header_value(exchange("GET /docs? HTTP/1.1\r\nHost: t\r\n\r\n"), "Location"),
      "docs/");
}

// Names that a URL would read otherwise: "%" starts an escape, "?" a query and "#" a fragment,
// and control bytes cannot travel in a field at all. Those are escaped; every other byte of the
// name, and the raw query, goes out as built.
TEST_F(FileServingWireTest, LocalRedirectsEscapeWhatAUrlWouldReadOtherwise) {
  // The name with CR and LF matters most: sent unescaped, it would end the Location field early
  // and start a new line in the head.
  for (const char* directory :
       {"100%", "q?dir", "hash#dir", "line\r\nbreak", "ctl\x01\x1F\x7F", "caf\xC3\xA9 & co"}) {
    root_.make_dir(directory);
  }
  // A file asked for with a trailing slash is redirected too, so its name has to be escaped on
  // that route as well.
  root_.write_file("what?.txt", "?");
  struct Case {
    std::string target;
    std::string location;
  };
  // The path is decoded to find the entry and escaped again for the Location, whereas the query is
  // copied as it came: "/100%25?a=%25" leads to "100%25/?a=%25". The space, the "&" and the UTF-8
  // bytes of the last name go out raw.
  const std::vector<Case> cases = {
      {"/100%25", "100%25/"},
      {"/100%25?a=%25", "100%25/?a=%25"},
      {"/q%3Fdir", "q%3Fdir/"},
      {"/hash%23dir", "hash%23dir/"},
      {"/line%0D%0Abreak", "line%0D%0Abreak/"},
      {"/ctl%01%1F%7F", "ctl%01%1F%7F/"},
      {"/what%3F.txt/", "../what%3F.txt"},
      {"/caf%C3%A9%20&%20co", "caf\xC3\xA9 & co/"},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange("GET " + c.target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << reply;
    EXPECT_EQ(test_support::header_value(reply, "Location"), c.location) << c.target;
  }
}

TEST_F(FileServingWireTest, ErrorRepliesAreShortPlainText) {
  EXPECT_EQ(exchange("GET /nope.txt HTTP/1.1\r\nHost: t\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\n"
            "Content-Length: 19\r\n"
            "\r\n"
            "404 page not found\n");
  // "%5C" decodes to a backslash, which is refused with a 500 and not looked up as a missing file.
  EXPECT_EQ(exchange("GET /a%5Cb HTTP/1.1\r\nHost: t\r\n\r\n"),
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\n"
            "Content-Length: 26\r\n"
            "\r\n"
            "500 Internal Server Error\n");
}

TEST_F(FileServingWireTest, EveryRouteOfPathResolutionOverTheWire) {
  // These files set apart near neighbours in the table: con.txt is served although the bare name
  // con is refused, and INDEX.HTML is served as a file because only the lower-case name redirects.
  root_.write_file("notes.txt", "notes");
  root_.write_file("con.txt", "ordinary");
  root_.write_file("INDEX.HTML", "upper");
  struct Case {
    std::string request_line;
    std::string status_line;
    std::string location;  // "" for none
    std::string body;
  };
  // Device names in whatever case, a colon and malformed UTF-8 get a 500, even on POSIX where they
  // could be file names. "%C0%AF" is an overlong form and "%ED%A0%80" a surrogate, neither of
  // which is valid UTF-8. The last rows show that POST, PUT and DELETE are answered like GET and
  // leave the file as it was.
  const std::vector<Case> cases = {
      {"GET /index.html", "HTTP/1.1 301 Moved Permanently", "./", ""},
      {"GET /docs/index.html?x=1", "HTTP/1.1 301 Moved Permanently", "./?x=1", ""},
      {"GET /INDEX.HTML", "HTTP/1.1 200 OK", "", "upper"},
      {"GET /docs", "HTTP/1.1 301 Moved Permanently", "docs/", ""},
      {"GET /docs?sort=1", "HTTP/1.1 301 Moved Permanently", "docs/?sort=1", ""},
      {"GET /notes.txt/", "HTTP/1.1 301 Moved Permanently", "../notes.txt", ""},
      {"GET /nope.txt", "HTTP/1.1 404 Not Found", "", "404 page not found\n"},
      {"GET /notes.txt/x", "HTTP/1.1 404 Not Found", "", "404 page not found\n"},
      {"GET /con", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error\n"},
      {"GET /docs/NUL", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error\n"},
      {"GET /Com3", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error\n"},
      {"GET /a:b", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error\n"},
      {"GET /%C0%AF", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error\n"},
      {"GET /%ED%A0%80", "HTTP/1.1 500 Internal Server Error", "", "500 Internal Server Error\n"},
      {"GET /con.txt", "HTTP/1.1 200 OK", "", "ordinary"},
      {"POST /notes.txt", "HTTP/1.1 200 OK", "", "notes"},
      {"PUT /notes.txt", "HTTP/1.1 200 OK", "", "notes"},
      {"DELETE /notes.txt", "HTTP/1.1 200 OK", "", "notes"},
  };
  for (const auto& c : cases) {
    // The zero Content-Length states outright that no body follows, which matters for the POST and
    // PUT rows.
    const std::string reply =
        exchange(c.request_line + " HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(reply.starts_with(c.status_line + "\r\n")) << c.request_line << ":\n" << reply;
    EXPECT_EQ(test_support::header_value(reply, "Location"), c.location) << c.request_line;
    EXPECT_EQ(test_support::body_of(reply), c.body) << c.request_line;
  }
}

// Large enough that the reply cannot sit whole in the socket buffers when the head arrives.
constexpr std::size_t kLargeSize = 48U << 20U;

TEST_F(FileServingWireTest, FileThatGrowsWhileSentYieldsExactlyTheAnnouncedBytes) {
  const std::string content = patterned(kLargeSize);
  const auto path = root_.write_file("large.bin", content);
  test_support::RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  client.send("GET /large.bin HTTP/1.1\r\nHost: t\r\n\r\n");
  // Once the head has arrived, the length has been announced, so the append below comes too late
  // to change it.
  const std::string head = read_head(client);
  ASSERT_EQ(test_support::header_value(head, "Content-Length"), std::to_string(kLargeSize));

  std::thread appender([&path] {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::string more(1U << 20U, 'Z');
    out.write(more.data(), static_cast<std::streamsize>(more.size()));
  });
  // Joined before the body is read, so the file has already grown while most of the reply is still
  // to be sent.
  appender.join();

  const std::string body = client.read_bytes(kLargeSize, 20s);
  ASSERT_EQ(body.size(), kLargeSize);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 48 MiB.
  EXPECT_TRUE(body == content) << "the body differs from the file as it was examined";
  // Any byte beyond the announced length would stand in front of the next reply.
  client.send("GET /small.txt HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string next = client.read_reply();
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next.substr(0, 80);
  EXPECT_EQ(test_support::body_of(next), "small");
}

// The counterpart of the growing file: the announced length can no longer be met, so closing the
// connection is the only way left to show that the reply is cut short.
TEST_F(FileServingWireTest, FileThatShrinksWhileSentEndsShortAndClosesTheConnection) {
  const std::string content = patterned(kLargeSize);
  const auto path = root_.write_file("large.bin", content);
  test_support::RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  client.send("GET /large.bin HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string head = read_head(client);
  ASSERT_EQ(test_support::header_value(head, "Content-Length"), std::to_string(kLargeSize));

  constexpr std::size_t kKeptSize = 1U << 20U;
  // Cuts the file from 48 MiB to 1 MiB after the head has arrived but before the test has read any
  // of the body.
  std::filesystem::resize_file(path, kKeptSize);

  const std::string body = client.read_until_close(20s);
  // The upper bound shows that the reply was not padded out to the announced length.
  EXPECT_LT(body.size(), kLargeSize);
  // Zero-copy transmission queues the file's pages themselves, so bytes already queued beyond
  // the new end may read as zeros; only the part the file kept is certain.
  ASSERT_GE(body.size(), kKeptSize);
  EXPECT_TRUE(body.compare(0, kKeptSize, content, 0, kKeptSize) == 0)
      << "the body does not begin with the file's content";
  EXPECT_TRUE(client.closed_by_peer(1s));
}

TEST_F(FileServingWireTest, NamedPipeIsAnsweredAtOnceAndTheConnectionGoesOn) {
  // Opening a pipe for reading waits for a writer unless told not to; one that waited would
  // stall its worker thread and every connection on it.
  ASSERT_EQ(::mkfifo((root_.path() / "pipe").c_str(), 0644), 0);
  test_support::RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  // The second request is sent along with the first to show that the connection outlives the
  // failed reply.
  client.send("GET /pipe HTTP/1.1\r\nHost: t\r\n\r\nGET /small.txt HTTP/1.1\r\nHost: t\r\n\r\n");
  // The time limit turns a server stuck on the pipe into a failed check instead of a test that
  // hangs.
  const std::string pipe_reply = client.read_reply(true, 3000ms);
  // A pipe has no extension to type it by, and it cannot be rewound after sniffing.
  EXPECT_TRUE(pipe_reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << pipe_reply;
  EXPECT_EQ(test_support::body_of(pipe_reply), "seeker can't seek\n");
  const std::string next_reply = client.read_reply(true, 3000ms);
  EXPECT_TRUE(next_reply.starts_with("HTTP/1.1 200 OK\r\n")) << next_reply;
  EXPECT_EQ(test_support::body_of(next_reply), "small");
}

// The path "/" ends in a slash while the root is a file, so the redirect seen for /notes.txt/
// applies here too. There is no name to put after "../", and the Location comes out as "..//".
TEST(FileServingWire, DocumentRootThatIsAFileRedirectsTheRootPath) {
  const test_support::ScratchDir scratch;
  files::FileService service((scratch.write_file("root-file", "x")).string(), nullptr);
  test_support::InProcessServer server(service);
  test_support::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  const std::string reply = client.read_reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 301 ")) << reply;
  EXPECT_EQ(test_support::header_value(reply, "Location"), "..//");
}

// Runs the server itself without the right to override permissions. No server of the test runs
// yet when the child is forked, so the child starts from a single thread.
TEST(FileServingWire, FileThatMayNotBeReadIsForbidden) {
  const test_support::ScratchDir scratch;
  // Others get search permission only, which is enough to open a file by its name, so a refusal
  // must come from the file itself.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  // With no permission bits set, even the file's owner is refused, but root would still get
  // through; hence the unprivileged run.
  std::filesystem::permissions(scratch.write_file("secret.txt", "s"), std::filesystem::perms::none);
  const std::string document_root = scratch.path().string();
  // The service, server and client are created inside the callable, so they and their threads
  // belong to the process that runs it. Only the masked reply comes back.
  const auto reply = test_support::run_unprivileged([&document_root] {
    files::FileService service(document_root, nullptr);
    test_support::InProcessServer server(service);
    test_support::RawClient client(server.port());
    client.send("GET /secret.txt HTTP/1.1\r\nHost: t\r\n\r\n");
    return test_support::mask_date(client.read_reply());
  });
  // No reply means that the unprivileged run could not be carried out, which is a reason to skip
  // and not a failure of the server.
  if (!reply) {
    GTEST_SKIP() << "could not serve without the right to override file permissions";
  }
  EXPECT_EQ(*reply,
            "HTTP/1.1 403 Forbidden\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\n"
            "Content-Length: 14\r\n"
            "\r\n"
            "403 Forbidden\n");
}

}  // namespace
