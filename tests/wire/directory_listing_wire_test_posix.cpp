/*
 * Requests directory pages over raw connections and compares the replies with expected text,
 * covering markup, redirects, conditional requests, framing and a failed enumeration. Tests first
 * build a tree in a scratch document root, then read the modification time from disk, and last
 * send requests, because adding an entry changes the directory's time. The Date field is masked
 * before comparison since it varies from run to run. The failure case serves from a forked child
 * that has given up its privileges and passes its reply and log back through a pipe.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "files/directory_listing.hpp"
#include "files/file_service.hpp"
#include "http/http_date.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"
#include "support/unlistable_directory.hpp"

namespace {

using test_support::mask_date;

// The file service over a scratch document root, served in process, with its log captured.
class ListingSite {
 public:
  // The callback holds this and takes the lock because it may run on a server thread while the
  // test thread reads the log. The mutex member also keeps the object from being copied or moved,
  // so the captured pointer stays valid.
  ListingSite()
      : service_(scratch_.path().string(),
                 [this](std::string_view line) {
                   const std::lock_guard lock(mutex_);
                   log_.emplace_back(line);
                 }),
        server_(service_) {}

  [[nodiscard]] const test_support::ScratchDir& scratch() const { return scratch_; }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }
  // Returns a copy made under the lock, so the caller can inspect it while the server goes on
  // logging.
  [[nodiscard]] std::vector<std::string> log() const {
    const std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  // Declaration order matters: members are built from top to bottom and destroyed in reverse. The
  // server goes first and the service next, while the mutex and log that the callback uses still
  // exist.
  test_support::ScratchDir scratch_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  files::FileService service_;
  test_support::InProcessServer server_;
};

// Builds the expected field value from the time on disk. Call it after the last change to the
// directory, or the value will be out of date. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string last_modified_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return http::http_date_string(http::Timestamp{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                                static_cast<std::int32_t>(status.st_mtim.tv_nsec)});
}

// The extra headers must be complete lines, each ending in CRLF, because the CRLF appended last is
// what ends the head.
std::string get(std::string_view path, std::string_view extra_headers = "") {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\nHost: test\r\n").append(extra_headers).append("\r\n");
  return request;
}

// The expected head for a page sent with a Content-Length, with the date already masked. It does
// not fit long pages, which go out chunked or, on HTTP/1.0, without a length.
std::string page_head(std::string_view last_modified, std::size_t length) {
  std::string head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Last-Modified: ";
  head.append(last_modified)
      .append("\r\nDate: <date>\r\nContent-Length: ")
      .append(std::to_string(length))
      .append("\r\n\r\n");
  return head;
}

// The data of a chunked body, and the size of every chunk in the order they came.
struct Dechunked {
  std::string data;
  std::vector<std::size_t> sizes;
  // Stays false when the body breaks off or is malformed before its last chunk, so a truncated
  // body can be told from a finished one.
  bool complete = false;
};

// Takes one chunk per round off the front of the body. For "5\r\nhello\r\n0\r\n\r\n" it yields the
// data "hello", the sizes {5} and complete set to true. On a missing line end or short data it
// returns what it has so far.
Dechunked dechunk(std::string_view body) {
  Dechunked out;
  while (true) {
    const std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) {
      return out;
    }
    // Chunk sizes are hexadecimal: "800" means 2048. A line without a leading hex number makes
    // stoul throw, which fails the test.
    const std::size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
    body.remove_prefix(line_end + 2);
    if (size == 0) {
      // Only the closing blank line may follow the zero chunk; trailer fields or stray bytes leave
      // the body incomplete.
      out.complete = body == "\r\n";
      return out;
    }
    // The two extra bytes are the CRLF that closes the chunk's data, which is not counted in its
    // size.
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") {
      return out;
    }
    out.data.append(body.substr(0, size));
    out.sizes.push_back(size);
    body.remove_prefix(size + 2);
  }
}

// The names cover both kinds of escaping. In the link, "%", the space, "#" and the apostrophe are
// percent-encoded while "&" becomes an HTML entity; in the visible text only the HTML escapes
// apply. The order is by byte value, so the capital "T" sorts ahead of "m", and the directory gets
// a trailing slash.
TEST(DirectoryListingWire, WorkedExampleByteForByte) {
  const ListingSite site;
  site.scratch().write_file("docs/my file.txt", "1");
  site.scratch().write_file("docs/notes#1.txt", "22");
  site.scratch().write_file("docs/Tom & Jerry's.txt", "333");
  site.scratch().make_dir("docs/100% done");
  const std::string modified = last_modified_of(site.scratch().path() / "docs");

  const std::string page =
      "<pre>\n"
      "<a href=\"100%25%20done/\">100% done/</a>\n"
      "<a href=\"Tom%20&amp;%20Jerry%27s.txt\">Tom &amp; Jerry&#39;s.txt</a>\n"
      "<a href=\"my%20file.txt\">my file.txt</a>\n"
      "<a href=\"notes%231.txt\">notes#1.txt</a>\n"
      "</pre>\n";
  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(get("/docs/")));
  EXPECT_EQ(mask_date(client.read_reply()), page_head(modified, page.size()) + page);

  // HEAD carries the same head and no body: the GET that follows on the same connection
  // would be garbled by any stray body byte.
  ASSERT_TRUE(client.send("HEAD /docs/ HTTP/1.1\r\nHost: test\r\n\r\n" + get("/docs/")));
  // The false argument says that no body is to be awaited, although the head announces the page's
  // length.
  EXPECT_EQ(mask_date(client.read_reply(false)), page_head(modified, page.size()));
  EXPECT_EQ(mask_date(client.read_reply()), page_head(modified, page.size()) + page);
  // A listing that succeeds leaves nothing in the log.
  EXPECT_TRUE(site.log().empty());
}

TEST(DirectoryListingWire, EmptyDirectoryAndTheDocumentRoot) {
  const ListingSite site;
  site.scratch().make_dir("empty");
  const std::string modified = last_modified_of(site.scratch().path() / "empty");
  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(get("/empty/")));
  // An empty directory still gets the frame: "<pre>\n" is 6 bytes and "</pre>\n" is 7, which makes
  // the length 13.
  EXPECT_EQ(mask_date(client.read_reply()), page_head(modified, 13) + "<pre>\n</pre>\n");

  ASSERT_TRUE(client.send(get("/")));
  const std::string page = "<pre>\n<a href=\"empty/\">empty/</a>\n</pre>\n";
  EXPECT_EQ(mask_date(client.read_reply()),
            page_head(last_modified_of(site.scratch().path()), page.size()) + page);
}

TEST(DirectoryListingWire, SymbolicLinkToADirectoryIsListedWithoutSlash) {
  const ListingSite site;
  site.scratch().write_file("tree/real/inside.txt", "x");
  // The target is relative to the directory that holds the link, so "real" resolves to tree/real.
  std::filesystem::create_directory_symlink("real", site.scratch().path() / "tree" / "link");
  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(get("/tree/")));
  EXPECT_EQ(test_support::body_of(client.read_reply()),
            "<pre>\n<a href=\"link\">link</a>\n<a href=\"real/\">real/</a>\n</pre>\n");

  // Following the link reaches the directory, which asks for its slash.
  ASSERT_TRUE(client.send(get("/tree/link")));
  const std::string redirect = client.read_reply();
  EXPECT_TRUE(redirect.starts_with("HTTP/1.1 301 ")) << redirect;
  // The Location is relative: seen from /tree/link, "link/" leads to /tree/link/.
  EXPECT_EQ(test_support::header_value(redirect, "Location"), "link/");
}

TEST(DirectoryListingWire, IfModifiedSinceGives304OnlyForGetAndHead) {
  const ListingSite site;
  site.scratch().write_file("docs/a.txt", "a");
  const std::string modified = last_modified_of(site.scratch().path() / "docs");
  const std::string page = "<pre>\n<a href=\"a.txt\">a.txt</a>\n</pre>\n";

  // A date equal to the modification time and one far beyond it must both count as not modified.
  for (const std::string& date : {modified, std::string("Fri, 01 Jan 2100 00:00:00 GMT")}) {
    for (const char* method : {"GET", "HEAD"}) {
      test_support::RawClient client(site.port());
      ASSERT_TRUE(client.send(std::string(method) +
                              " /docs/ HTTP/1.1\r\nHost: test\r\nIf-Modified-Since: " + date +
                              "\r\n\r\n"));
      // A 304 has no body even for GET, so none is awaited. The exact text also shows that
      // Content-Type and Last-Modified are left out.
      EXPECT_EQ(mask_date(client.read_reply(false)),
                "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n")
          << method << " " << date;
    }
  }

  // POST gets the full page although its date matches, since the condition counts only for GET and
  // HEAD.
  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send("POST /docs/ HTTP/1.1\r\nHost: test\r\nIf-Modified-Since: " + modified +
                          "\r\n\r\n"));
  EXPECT_EQ(mask_date(client.read_reply()), page_head(modified, page.size()) + page);

  // A date before the modification time lets the page through.
  ASSERT_TRUE(client.send(get("/docs/", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n")));
  EXPECT_EQ(mask_date(client.read_reply()), page_head(modified, page.size()) + page);
}

// The expected page comes from the listing's own sorter and renderer, so this test checks how the
// page is framed, not its markup.
TEST(DirectoryListingWire, LongPageIsChunkedOnHttp11AndRunsToTheCloseOnHttp10) {
  const ListingSite site;
  std::vector<files::host::DirEntry> entries;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "file number " + std::to_string(i) + ".txt";
    site.scratch().write_file("big/" + name, "");
    entries.push_back({name, false});
  }
  // The entries were collected in numeric order, which sorting by name does not keep: 10 goes
  // ahead of 2.
  files::sort_entries(entries);
  const std::string page = files::render_listing_page(entries);
  // Guards the premise of the test: a page that fits the 2048-byte buffer would go out with a
  // Content-Length instead.
  ASSERT_GT(page.size(), 2048U);
  const std::string modified = last_modified_of(site.scratch().path() / "big");

  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(get("/big/")));
  const std::string reply = client.read_reply();
  const std::size_t head_end = reply.find("\r\n\r\n") + 4;
  EXPECT_EQ(mask_date(reply.substr(0, head_end)),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Last-Modified: " +
                modified +
                "\r\n"
                "Date: <date>\r\n"
                "Transfer-Encoding: chunked\r\n\r\n");
  const Dechunked body = dechunk(std::string_view(reply).substr(head_end));
  EXPECT_TRUE(body.complete);
  EXPECT_EQ(body.data, page);
  // Every line is far shorter than the body buffer, so the chunks are the full buffer.
  ASSERT_FALSE(body.sizes.empty());
  // Writing the bound as i + 1 leaves out the last chunk, which may be partial.
  for (std::size_t i = 0; i + 1 < body.sizes.size(); ++i) {
    EXPECT_EQ(body.sizes[i], 2048U) << "chunk " << i;
  }
  // The last chunk holds the remainder. The 120 names give a page of 6753 bytes, hence three
  // chunks of 2048 and one of 609.
  EXPECT_EQ(body.sizes.back(), page.size() - 2048 * (body.sizes.size() - 1));

  // HTTP/1.0 has no chunked coding, so the head names no length and the close of the connection
  // marks the end of the page.
  const std::string old = test_support::exchange(site.port(), "GET /big/ HTTP/1.0\r\n\r\n");
  const std::size_t old_head_end = old.find("\r\n\r\n") + 4;
  EXPECT_EQ(mask_date(old.substr(0, old_head_end)),
            "HTTP/1.0 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Last-Modified: " +
                modified +
                "\r\n"
                "Date: <date>\r\n\r\n");
  EXPECT_EQ(old.substr(old_head_end), page);
}

// Both the page and Last-Modified must come from the inner directory; outer.txt in the page would
// mean that the parent was listed.
TEST(DirectoryListingWire, IndexHtmlThatIsADirectoryIsListedInstead) {
  const ListingSite site;
  site.scratch().write_file("site/index.html/inner.txt", "x");
  site.scratch().write_file("site/outer.txt", "y");
  const std::string modified = last_modified_of(site.scratch().path() / "site" / "index.html");
  const std::string page = "<pre>\n<a href=\"inner.txt\">inner.txt</a>\n</pre>\n";
  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(get("/site/")));
  EXPECT_EQ(mask_date(client.read_reply()), page_head(modified, page.size()) + page);
}

// Waits for the child to end, killing it when it overruns the time it was given.
int reap(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, zero means that the child is still running. Its pid, or -1 on an error, ends the
  // loop.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      // On Linux, -1 does not satisfy WIFEXITED, so the caller takes an overrun for a failed exit.
      return -1;
    }
    ::usleep(10000);
  }
  // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
  return status;
}

// Reads everything the child writes until it closes the pipe, within the time.
std::string read_all(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  char buffer[4096];
  while (true) {
    // Worked out again each round, so the limit covers the whole exchange and not each wait on its
    // own.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd wanted{fd, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    // Zero is the end of the pipe, which comes only once no process holds the write end open. A
    // timeout or error also ends the loop, and the data read until then is returned.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

// Loops because write may take only part of the data. On an error it gives up silently; the reader
// then notices the loss from the missing separator.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put <= 0) {
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Running as root, every directory can be read; a server that dropped to the user 65534 can
// open the test support's unlistable directory and then fails to enumerate it.
TEST(DirectoryListingWire, UnreadableDirectoryGives500AndALogLine) {
  const test_support::UnlistableDirectory unlistable;
  if (unlistable.path().empty()) {
    GTEST_SKIP() << unlistable.failure();
  }
  const test_support::ScratchDir scratch;
  // The child serves as another user, so others need read and search permission on the document
  // root to get as far as the locked directory.
  std::filesystem::permissions(
      scratch.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec);
  const std::filesystem::path locked = scratch.path() / "locked";
  std::filesystem::create_directory_symlink(unlistable.path(), locked);

  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  // The server is created in the child, after the fork, because only the forking thread carries
  // over into the new process.
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  // The child leaves through _exit on both of its paths. Returning instead would run destructors
  // for objects the parent still uses and carry on with the test program in a second process.
  if (server == 0) {
    ::close(result[0]);
    using test_support::kNobody;
    // The groups must go before the user: once the user is no longer root, changing them is not
    // permitted.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      write_all(result[1], "SKIP:could not drop privileges");
      ::_exit(0);
    }
    std::string lines;
    std::mutex mutex;
    std::string reply;
    {
      // The inner block ends the client, server and service before the log lines are read below
      // without the lock.
      files::FileService service(scratch.path().string(), [&](std::string_view line) {
        const std::lock_guard lock(mutex);
        lines.append(line).push_back('\n');
      });
      const test_support::InProcessServer in_process(service);
      test_support::RawClient client(in_process.port());
      client.send(get("/locked/"));
      reply = client.read_reply();
    }
    write_all(result[1], reply);
    // A NUL separates the reply from the log. The explicit length is needed because "\0" taken as
    // a plain C string is empty.
    write_all(result[1], std::string_view("\0", 1));
    write_all(result[1], lines);
    ::_exit(0);
  }
  ::close(result[1]);
  // The parent has closed its own write end, without which the end of the pipe would never show.
  // It reads before reaping, since a child blocked on a full pipe could not exit.
  const std::string outcome = read_all(result[0], std::chrono::seconds(20));
  ::close(result[0]);
  const int server_status = reap(server, std::chrono::seconds(5));
  ASSERT_TRUE(WIFEXITED(server_status) && WEXITSTATUS(server_status) == 0) << server_status;
  if (outcome.starts_with("SKIP:")) {
    GTEST_SKIP() << outcome.substr(5);
  }

  const std::size_t split = outcome.find('\0');
  ASSERT_NE(split, std::string::npos) << outcome;
  const std::string reply = outcome.substr(0, split);
  const std::string log = outcome.substr(split + 1);

  // The Date is masked first, so the search below finds the Last-Modified value even if both
  // fields held the same second. The value's form is checked before it too is masked.
  std::string masked = mask_date(reply);
  const std::string last_modified = test_support::header_value(reply, "Last-Modified");
  EXPECT_EQ(last_modified.size(), http::kHttpDateLength) << reply;
  EXPECT_TRUE(last_modified.ends_with(" GMT")) << reply;
  const std::size_t at = masked.find(last_modified);
  if (!last_modified.empty() && at != std::string::npos) {
    masked.replace(at, last_modified.size(), "<modified>");
  }
  // The error reply still carries the directory's Last-Modified, but its type is plain text.
  EXPECT_EQ(masked,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Last-Modified: <modified>\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: <date>\r\n"
            "Content-Length: 24\r\n\r\n"
            "Error reading directory\n");
  EXPECT_TRUE(log.starts_with("http: error reading directory: ")) << log;
  EXPECT_NE(log.find(locked.string()), std::string::npos) << log;
  // The callback adds one newline per call, so a single newline means a single log line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
