// Wire tests of the Windows build: static-server.exe runs under Wine on its fixed port over a
// scratch site, and this native program talks to it over loopback. scripts/test-windows runs it
// with STATIC_SERVER_EXE naming the program, in a Wine prefix whose registry already holds the
// content types the tests expect.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"
#include "support/server_process.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::body_of;
using test_support::header_value;
using test_support::mask_date;

// The program always listens here, so all tests share one server, and a second instance is bound
// to collide with it.
constexpr std::uint16_t kPort = 5003;
// Thursday, 7 March 2024, 09:05:01 UTC: every file of the site carries it.
constexpr std::time_t kModified = 1709802301;
// The same instant as kModified in the form HTTP uses; the two must change together, because whole
// replies are compared against this text.
constexpr const char* kModifiedText = "Thu, 07 Mar 2024 09:05:01 GMT";
// Wine takes a while to start a program in a fresh prefix.
constexpr auto kStartUpWait = 60s;

// The byte at offset i is 'a' + i % 26, so a range can be checked by eye: offset 0 is 'a', offset
// 50 is 'y' (50 % 26 = 24), and offsets 98 and 99 are "uv".
std::string hundred_bytes() {
  std::string bytes;
  for (int i = 0; i < 100; ++i) {
    bytes.push_back(static_cast<char>('a' + i % 26));
  }
  return bytes;
}

// Large enough to leave in many pieces, with a pattern that shows any piece out of place.
std::string large_body() {
  std::string bytes;
  // Whole numbers are appended until the size reaches 3145735, so the result runs slightly over:
  // it ends with "465263," at 3145738 bytes. Tests must take the length from the string, not from
  // the limit.
  for (int i = 0; bytes.size() < 3 * 1024 * 1024 + 7; ++i) {
    bytes += std::to_string(i) + ",";
  }
  return bytes;
}

// WINE may name another loader than the one on PATH. Nothing in this program changes its
// environment, so reading it from any thread is safe.
std::vector<std::string> wine_command() {
  const char* loader = std::getenv("WINE");                // NOLINT(concurrency-mt-unsafe)
  const char* program = std::getenv("STATIC_SERVER_EXE");  // NOLINT(concurrency-mt-unsafe)
  return {loader != nullptr ? loader : "wine", program != nullptr ? program : ""};
}

// Whether a connection to the port is answered within the time.
bool answers(std::chrono::milliseconds limit) {
  // The limit is checked only between attempts, so the last one may overrun it. The request is
  // HTTP/1.0 without keep-alive, which has the server close after its reply and lets the read
  // finish early. Any reply at all counts, whatever its status.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    test_support::RawClient client(kPort);
    if (client.connected() && client.send("GET / HTTP/1.0\r\n\r\n") &&
        !client.read_until_close(5s).empty()) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The site and the one server all the tests below talk to; a test whose server must end takes
// the port for a server of its own in between (WindowsOwnServer).
class WindowsServer : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(std::getenv("STATIC_SERVER_EXE"), nullptr)  // NOLINT(concurrency-mt-unsafe)
        << "STATIC_SERVER_EXE must name static-server.exe";
    site_ = std::make_unique<test_support::ScratchDir>();
    write("hello.txt", "hello\n");
    write("hundred.txt", hundred_bytes());
    write("large.bin", large_body());
    write("docs/index.html", "<p>docs</p>\n");
    write("list/a.txt", "a");
    write("list/b c/inner.txt", "inner");
    write("table.csv", "x,y\n");
    write("app.js", "var a;\n");
    write("note.flowed", "flowed\n");
    // Files whose names the host may take for devices.
    for (const char* name :
         {"con.txt", "COM1.log", "nul.tar.gz", "COM0.txt", "con2.txt", "nul-file", "COM10.txt"}) {
      write(name, "ordinary\n");
    }
    set_modified(site_->path() / "public");
    start();
  }

  void TearDown() override {
    // The server goes first because the scratch directory is its working directory. Both resets do
    // nothing if SetUp stopped before the objects were made.
    server_.reset();
    site_.reset();
  }

  static const std::string& start_up_line() { return start_up_line_; }
  static const std::filesystem::path& site() { return site_->path(); }

  // Starts the shared server (again) and waits until it answers.
  static void start() {
    server_ = std::make_unique<test_support::ServerProcess>(wine_command(), site_->path());
    ASSERT_TRUE(server_->started());
    start_up_line_ = server_->read_line(kStartUpWait);
    ASSERT_TRUE(answers(kStartUpWait)) << "static-server.exe does not answer on port 5003";
  }

  // Ends the shared server, so that a test can have the port to a server of its own, and waits
  // until the port is free.
  static void end() {
    server_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kStartUpWait;
    while (test_support::RawClient(kPort).connected()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "port 5003 stays taken";
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  static void write(const char* relative, const std::string& content) {
    site_->write_file(std::string("public/") + relative, content);
  }

  static void set_modified(const std::filesystem::path& root) {
    const auto when =
        std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(kModified));
    // Directories are stamped as well as files, because a listing sends its directory's time as
    // Last-Modified. The iterator does not yield the root itself, so that is done separately.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::filesystem::last_write_time(entry.path(), when);
    }
    std::filesystem::last_write_time(root, when);
  }

  static inline std::unique_ptr<test_support::ScratchDir> site_;
  static inline std::unique_ptr<test_support::ServerProcess> server_;
  // Static because gtest holds the environment object and the tests reach the line through the
  // class alone.
  static inline std::string start_up_line_;
};

// Initialising this global registers the environment before main starts, so RUN_ALL_TESTS brings
// the server up ahead of the first test.
const auto* const registered_server = ::testing::AddGlobalTestEnvironment(
    new WindowsServer);  // NOLINT(cppcoreguidelines-owning-memory): gtest owns it

// The Date value differs from run to run; once it is masked as <date>, a complete reply can be
// compared with a fixed string.
std::string exchange(const std::string& request) {
  return mask_date(test_support::exchange(kPort, request, 20s));
}

// Extra headers are pasted in just before the blank line, so each must end with its own CRLF.
// Connection: close makes the server end the connection after one reply, and that is why the
// expected replies carry the same header.
std::string get(const std::string& target, const std::string& headers = "") {
  return exchange("GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + headers +
                  "\r\n");
}

// Without a CRLF, find returns npos and the whole text comes back, so an empty or cut-off reply
// shows up in the failure message.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST(WindowsStartUp, TheStartUpLineIsRawLocalTime) {
  const std::string& line = WindowsServer::start_up_line();
  // One line feed and no carriage return: the log does not go through the C runtime's text mode.
  std::smatch fields;
  // This has to be an ASSERT: the conversions below rely on all six groups being filled with
  // digits.
  ASSERT_TRUE(std::regex_match(
      line, fields,
      std::regex(R"((\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) Listening on :5003\.\.\.\n)")))
      << line;
  // Wine hands the program this host's time zone, so both sides agree on the local time.
  std::tm stamp{};
  // std::tm counts years from 1900 and months from 0, so 2024/03/07 becomes 124, 2 and 7.
  stamp.tm_year = std::stoi(fields[1]) - 1900;
  stamp.tm_mon = std::stoi(fields[2]) - 1;
  stamp.tm_mday = std::stoi(fields[3]);
  stamp.tm_hour = std::stoi(fields[4]);
  stamp.tm_min = std::stoi(fields[5]);
  stamp.tm_sec = std::stoi(fields[6]);
  // -1 leaves it to mktime to find out whether daylight saving time applied at that moment.
  stamp.tm_isdst = -1;
  const std::time_t written = std::mktime(&stamp);
  const std::time_t now = std::time(nullptr);
  EXPECT_LE(written, now);
  // The window covers the time since SetUp yet still exposes a wrong zone. A stamp in UTC would
  // look an hour old on a host at UTC+1 and fail here; on a host at UTC-5 it would lie five hours
  // ahead and fail the check above.
  EXPECT_GT(written, now - std::time_t{15} * 60)
      << "the start-up line is not in this host's local time";
}

TEST(WindowsFiles, AFileByteForByte) {
  // Comparing the whole reply pins the order and spelling of the headers too. The length 6 is
  // "hello" and one line feed, so a line ending changed on the way would fail.
  EXPECT_EQ(get("/hello.txt"), std::string("HTTP/1.1 200 OK\r\n"
                                           "Accept-Ranges: bytes\r\n"
                                           "Content-Length: 6\r\n"
                                           "Content-Type: text/plain; charset=utf-8\r\n"
                                           "Last-Modified: ") +
                                   kModifiedText +
                                   "\r\n"
                                   "Date: <date>\r\n"
                                   "Connection: close\r\n"
                                   "\r\n"
                                   "hello\n");
}

TEST(WindowsFiles, ALargeFileArrivesWholeAndInOrder) {
  const std::string reply = get("/large.bin");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  const std::string expected = large_body();
  EXPECT_EQ(header_value(reply, "Content-Length"), std::to_string(expected.size()));
  // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two bodies of
  // 3 MB each.
  EXPECT_TRUE(body_of(reply) == expected) << "the body differs from the file";
}

TEST(WindowsFiles, PipelinedRequestsOnOneConnection) {
  test_support::RawClient client(kPort);
  ASSERT_TRUE(client.connected());
  // All three requests leave in one send, before any reply is read. None asks for the connection
  // to close, so the replies must come back in request order on the same connection.
  ASSERT_TRUE(
      client.send("GET /hello.txt HTTP/1.1\r\nHost: t\r\n\r\n"
                  "HEAD /hundred.txt HTTP/1.1\r\nHost: t\r\n\r\n"
                  "GET /large.bin HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string first = client.read_reply(true, 20s);
  EXPECT_EQ(body_of(first), "hello\n");
  // False goes with the HEAD request: its reply announces 100 bytes but sends none. Waiting for
  // them would swallow the start of the third reply.
  const std::string second = client.read_reply(false, 20s);
  EXPECT_EQ(status_line(second), "HTTP/1.1 200 OK");
  EXPECT_EQ(header_value(second, "Content-Length"), "100");
  EXPECT_EQ(body_of(second), "");
  const std::string third = client.read_reply(true, 20s);
  EXPECT_TRUE(body_of(third) == large_body()) << "the pipelined large body differs";
}

// The first four locations are relative and resolve against the request: "docs/" from /docs leads
// to /docs/, and "../hello.txt" from /hello.txt/ leads to /hello.txt. The last two targets hold
// dot segments or doubled slashes and are answered with the cleaned absolute path.
TEST(WindowsRedirects, CanonicalAndLocalRedirects) {
  struct Case {
    const char* target;
    const char* location;
  };
  for (const Case& test : std::vector<Case>{{"/docs", "docs/"},
                                            {"/docs/index.html", "./"},
                                            {"/hello.txt/", "../hello.txt"},
                                            {"/list/b%20c", "b c/"},
                                            {"/a/../hello.txt", "/hello.txt"},
                                            {"//list/./", "/list/"}}) {
    const std::string reply = get(test.target);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 301 Moved Permanently") << test.target;
    EXPECT_EQ(header_value(reply, "Location"), test.location) << test.target;
  }
  EXPECT_EQ(body_of(get("/docs/")), "<p>docs</p>\n");
}

TEST(WindowsRanges, OneRangeSeveralRangesAndNone) {
  // An open range runs to the last byte: 50- of 100 bytes is 50-99, which makes 50 bytes starting
  // at 'y'.
  EXPECT_EQ(get("/hundred.txt", "Range: bytes=50-\r\n"),
            std::string("HTTP/1.1 206 Partial Content\r\n"
                        "Accept-Ranges: bytes\r\n"
                        "Content-Length: 50\r\n"
                        "Content-Range: bytes 50-99/100\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Last-Modified: ") +
                kModifiedText + "\r\nDate: <date>\r\nConnection: close\r\n\r\n" +
                hundred_bytes().substr(50));

  // Asks for the first byte and the last two; -2 counts from the end, so of 100 bytes it means
  // 98-99. The parts therefore hold "a" and "uv".
  const std::string several = get("/hundred.txt", "Range: bytes=0-0,-2\r\n");
  ASSERT_EQ(status_line(several), "HTTP/1.1 206 Partial Content") << several;
  const std::string type = header_value(several, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  // Must stop the test on failure, since substr below throws when the value is shorter than the
  // prefix.
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  // 30 random bytes from the system's source, in hexadecimal.
  EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9a-f]{60}"))) << boundary;
  // Starts with the CRLF that ends the Content-Range line and finishes with the blank line between
  // a part's headers and its bytes.
  const std::string part_type = "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  EXPECT_EQ(body_of(several), "--" + boundary + "\r\nContent-Range: bytes 0-0/100" + part_type +
                                  "a\r\n--" + boundary + "\r\nContent-Range: bytes 98-99/100" +
                                  part_type + "uv\r\n--" + boundary + "--\r\n");
  // The request is the same as before, so only a fresh boundary can make the two Content-Type
  // values differ.
  const std::string again = get("/hundred.txt", "Range: bytes=0-0,-2\r\n");
  EXPECT_NE(header_value(again, "Content-Type"), type) << "two boundaries alike";

  // The last offset is 99, so a range from 100 holds nothing; the 416 reply gives the size with
  // "*" in place of a range.
  const std::string none = get("/hundred.txt", "Range: bytes=100-\r\n");
  EXPECT_EQ(status_line(none), "HTTP/1.1 416 Requested Range Not Satisfiable");
  EXPECT_EQ(header_value(none, "Content-Range"), "bytes */100");
}

TEST(WindowsListing, EntriesInOrderWithDirectoriesMarked) {
  // The link escapes the space as %20 while the visible text keeps it, and the directory gets a
  // slash in both. Only direct children appear, so inner.txt is absent.
  const std::string page =
      "<pre>\n<a href=\"a.txt\">a.txt</a>\n<a href=\"b%20c/\">b c/</a>\n</pre>\n";
  EXPECT_EQ(get("/list/"), std::string("HTTP/1.1 200 OK\r\n"
                                       "Content-Type: text/html; charset=utf-8\r\n"
                                       "Last-Modified: ") +
                               kModifiedText + "\r\nDate: <date>\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                               page);
}

TEST(WindowsErrors, FailureClassesAndProtocolErrors) {
  // The length 19 is the 18 characters of the message and its line feed.
  EXPECT_EQ(get("/nope.txt"),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\n"
            "Content-Length: 19\r\n"
            "Connection: close\r\n"
            "\r\n"
            "404 page not found\n");
  struct Case {
    const char* target;
    const char* status;
  };
  // A missing name, or one below a plain file, is a 404. A name that cannot be a path on the host
  // is a 500: %5C decodes to a backslash, the colon is refused as well, and %C0%AF is not valid
  // UTF-8.
  for (const Case& test : std::vector<Case>{{"/nope/deeper.txt", "HTTP/1.1 404 Not Found"},
                                            {"/hello.txt/x", "HTTP/1.1 404 Not Found"},
                                            {"/a%5Cb", "HTTP/1.1 500 Internal Server Error"},
                                            {"/a:b", "HTTP/1.1 500 Internal Server Error"},
                                            {"/%C0%AF", "HTTP/1.1 500 Internal Server Error"}}) {
    EXPECT_EQ(status_line(get(test.target)), test.status) << test.target;
  }
  // get() always sends a Host header and HTTP/1.1, so these two requests are written out in full.
  EXPECT_EQ(status_line(exchange("GET / HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 400 Bad Request: missing required Host header");
  EXPECT_EQ(status_line(exchange("GET / HTTP/2.0\r\nHost: t\r\n\r\n")),
            "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version");
}

TEST(WindowsNames, ReservedDeviceNamesWithAndWithoutExtension) {
  // The table below keeps pointers into this string, so it must outlive the loop.
  const std::string invalid = "HTTP/1.1 500 Internal Server Error";
  struct Case {
    const char* target;
    const char* status;
  };
  // None of the reserved names has a file in the site, so a 404 would mean that one was looked up
  // as an ordinary name. "Com3" checks that case does not matter. COM10 is not reserved, and
  // without a file of that name it gives a plain 404.
  for (const Case& test : std::vector<Case>{
           // Reserved outright.
           {"/con", invalid.c_str()},
           {"/docs/NUL", invalid.c_str()},
           {"/Com3", invalid.c_str()},
           // With an extension, a device where the host resolves the name to one; these files
           // exist in the site, so anything but 500 means the host's answer was not asked.
           {"/con.txt", invalid.c_str()},
           {"/COM1.log", invalid.c_str()},
           {"/nul.tar.gz", invalid.c_str()},
           // Ordinary names.
           {"/COM0.txt", "HTTP/1.1 200 OK"},
           {"/con2.txt", "HTTP/1.1 200 OK"},
           {"/nul-file", "HTTP/1.1 200 OK"},
           {"/COM10.txt", "HTTP/1.1 200 OK"},
           {"/COM10", "HTTP/1.1 404 Not Found"}}) {
    EXPECT_EQ(status_line(get(test.target)), test.status) << test.target;
  }
}

TEST(WindowsContentTypes, RegistryEntriesThroughTheAcceptanceRules) {
  struct Case {
    const char* target;
    const char* type;
  };
  // These rows depend on registry values that must be in the Wine prefix before the server starts;
  // the files in the site supply only the extensions.
  for (const Case& test : std::vector<Case>{
           // HKCR\.csv "Content Type" = text/csv: a text type gets the charset.
           {"/table.csv", "text/csv; charset=utf-8"},
           // HKCR\.js "Content Type" = text/plain is ignored: the built-in type stays.
           {"/app.js", "text/javascript; charset=utf-8"},
           // HKCR\.flowed = "text/plain; format=flowed": rebuilt, parameters in order.
           {"/note.flowed", "text/plain; charset=utf-8; format=flowed"}}) {
    EXPECT_EQ(header_value(get(test.target), "Content-Type"), test.type) << test.target;
  }
}

TEST(WindowsListener, IPv4AndIPv6ClientsOnTheOneSocket) {
  EXPECT_EQ(body_of(test_support::exchange(kPort, "GET /hello.txt HTTP/1.0\r\n\r\n", 20s)),
            "hello\n");
  // The skip comes after the first exchange, so a host without IPv6 still has that part checked.
  if (!test_support::ipv6_loopback_available()) {
    GTEST_SKIP() << "this host has no IPv6 loopback";
  }
  test_support::RawClient client(kPort, "::1");
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET /hello.txt HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(body_of(client.read_until_close(20s)), "hello\n");
}

TEST(WindowsListener, APortInUseIsTheFatalBindFailure) {
  // The second instance gets an empty directory of its own, so the port held by the shared server
  // is what it collides with.
  const test_support::ScratchDir elsewhere;
  test_support::ServerProcess second(wine_command(), elsewhere.path());
  ASSERT_TRUE(second.started());
  // The program announces itself before it binds, so this line appears even though the start
  // fails; the reason follows on the next line, whose wording after "bind: " is left open.
  EXPECT_TRUE(second.read_line(kStartUpWait).ends_with(" Listening on :5003...\n"));
  const std::string fatal = second.read_line(kStartUpWait);
  EXPECT_TRUE(std::regex_match(fatal, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
                                                 R"(listen tcp :5003: bind: [^\r\n]+\n)")))
      << fatal;
  // A timeout would give nullopt and a death by signal 128 or more, so only a regular exit with
  // status 1 passes.
  EXPECT_EQ(second.wait_exit(kStartUpWait), std::optional<int>(1));
  // The first server goes on serving.
  EXPECT_EQ(body_of(get("/hello.txt")), "hello\n");
}

// The Wine server of this program's prefix: it holds the host socket behind every socket of the
// Windows programs, and accepts their connections, as descriptors of its own. It works in a
// directory named after the device and inode of the prefix.
std::optional<pid_t> wineserver_pid() {
  const char* prefix = std::getenv("WINEPREFIX");  // NOLINT(concurrency-mt-unsafe)
  const char* home = std::getenv("HOME");          // NOLINT(concurrency-mt-unsafe)
  const std::string prefix_path =
      prefix != nullptr ? prefix : std::string(home != nullptr ? home : "") + "/.wine";
  struct stat prefix_info {};
  if (::stat(prefix_path.c_str(), &prefix_info) != 0) {
    return std::nullopt;
  }
  std::ostringstream directory;
  directory << "server-" << std::hex << prefix_info.st_dev << "-" << prefix_info.st_ino;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
      continue;
    }
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    std::error_code error;
    const std::filesystem::path working =
        std::filesystem::read_symlink(entry.path() / "cwd", error);
    if (command.starts_with("wineserver") && !error && working.filename() == directory.str()) {
      return std::stoi(pid);
    }
  }
  return std::nullopt;
}

// The number the next descriptor another process opens gets: the lowest one it does not hold.
// The limit on open files bounds these numbers, not how many descriptors are open.
int lowest_free_descriptor(pid_t pid) {
  std::vector<int> held;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    held.push_back(std::stoi(entry.path().filename()));
  }
  std::sort(held.begin(), held.end());
  int lowest = 0;
  for (const int number : held) {
    if (number == lowest) {
      ++lowest;
    } else if (number > lowest) {
      break;
    }
  }
  return lowest;
}

// Lowers the soft limit on open files of another process while the object lives. The hard
// limit stays: raising it again takes a privilege that containers often lack.
class LoweredOpenFileLimit {
 public:
  LoweredOpenFileLimit(pid_t pid, rlim_t soft) : pid_(pid) {
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &original_) != 0) {
      return;
    }
    rlimit lowered = original_;
    lowered.rlim_cur = std::min(soft, original_.rlim_max);
    lowered_ = ::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr) == 0;
  }
  LoweredOpenFileLimit(const LoweredOpenFileLimit&) = delete;
  LoweredOpenFileLimit& operator=(const LoweredOpenFileLimit&) = delete;
  ~LoweredOpenFileLimit() {
    if (lowered_) {
      ::prlimit(pid_, RLIMIT_NOFILE, &original_, nullptr);
    }
  }

  [[nodiscard]] bool lowered() const { return lowered_; }

 private:
  pid_t pid_;
  rlimit original_{};
  bool lowered_ = false;
};

// For a test whose server may end: it has port 5003 to itself, and the shared server is back
// for the tests after it.
class WindowsOwnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowsServer::end();
    own_server =
        std::make_unique<test_support::ServerProcess>(wine_command(), WindowsServer::site());
    ASSERT_TRUE(own_server->started());
    ASSERT_TRUE(own_server->read_line(kStartUpWait).ends_with(" Listening on :5003...\n"));
    ASSERT_TRUE(answers(kStartUpWait)) << "static-server.exe does not answer on port 5003";
  }
  void TearDown() override {
    own_server.reset();
    WindowsServer::start();
  }

  test_support::ServerProcess& server() { return *own_server; }

 private:
  std::unique_ptr<test_support::ServerProcess> own_server;
};

// Out of descriptors, the Wine server fails every accept for good. The program must then write
// the fatal line and end, however many connections it still serves, not wait on them forever.
TEST_F(WindowsOwnServer, APermanentAcceptFailureEndsTheProgramWithConnectionsOpen) {
  std::vector<test_support::RawClient> open;
  for (int i = 0; i < 3; ++i) {
    open.emplace_back(kPort);
    ASSERT_TRUE(open.back().send("GET /hello.txt HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(body_of(open.back().read_reply(true, 20s)), "hello\n");
  }
  const std::optional<pid_t> wineserver = wineserver_pid();
  ASSERT_TRUE(wineserver.has_value()) << "no Wine server runs for this prefix";
  // The socket for the next accept is made as the last one completes; once it is there, not one
  // descriptor to spare: the next connection cannot be accepted.
  std::this_thread::sleep_for(200ms);
  const LoweredOpenFileLimit limit(*wineserver,
                                   static_cast<rlim_t>(lowest_free_descriptor(*wineserver)));
  ASSERT_TRUE(limit.lowered()) << "the Wine server's limit on open files cannot be lowered";

  const auto provoked = std::chrono::steady_clock::now();
  const test_support::RawClient unaccepted(kPort);
  const std::string fatal = server().read_line(5s);
  const std::optional<int> status = server().wait_exit(5s);
  const auto took = std::chrono::steady_clock::now() - provoked;
  EXPECT_TRUE(std::regex_match(fatal, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"
                                                 R"(accept tcp (\[::\]|0\.0\.0\.0):5003: )"
                                                 R"(acceptex: [^\r\n]+\n)")))
      << fatal;
  EXPECT_EQ(status, std::optional<int>(1));
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  // Ending the process cut the connections it served.
  EXPECT_TRUE(open.front().closed_by_peer());
}

// A client that connects and resets at once, with or without part of a request sent, is gone
// before the program has accepted it (Wine then fails the accept with "not connected"). The
// program passes it over inside the accept, logs nothing and goes on serving.
TEST_F(WindowsOwnServer, ClientsThatResetBeforeTheAcceptArePassedOver) {
  std::vector<const char*> hosts = {"127.0.0.1"};
  if (test_support::ipv6_loopback_available()) {
    hosts.push_back("::1");
  }
  int refused = 0;
  for (const char* host : hosts) {
    for (int i = 0; i < 40; ++i) {
      test_support::RawClient client(kPort, host);
      if (!client.connected()) {
        ++refused;
        continue;
      }
      if (i % 2 == 1) {
        EXPECT_TRUE(client.send("GET /hello.txt HTTP/1.1\r\nHo")) << host << ", reset " << i;
      }
      client.reset();
    }
  }
  EXPECT_EQ(refused, 0) << "the program stopped listening";
  EXPECT_EQ(body_of(get("/hello.txt")), "hello\n");
  // Standard error holds the start-up line alone (SetUp read it).
  EXPECT_EQ(server().read_rest(1s), "");
}

}  // namespace
