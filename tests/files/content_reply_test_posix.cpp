/*
 * Runs files::send_content on real files in a scratch directory and compares the recorded status,
 * fields and body with what a client should get. A test builds a request, opens a file and passes
 * both to send, which drives the reply coroutine to its end against a ReplyRecorder and returns
 * the record. The modification time and the size are arguments of their own, not read from the
 * file, so a test can claim values that the file does not have. The first test calls
 * files::set_last_modified directly, without any file.
 */
#include "files/content_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/host/host.hpp"
#include "files/multipart_body.hpp"
#include "reply_recorder.hpp"
#include "support/scratch_dir.hpp"

namespace {

using file_serving_test::RecordedReply;
using file_serving_test::ReplyRecorder;
using http::Timestamp;

// 2023-11-14 22:13:20 UTC.
constexpr Timestamp kModified{1700000000, 0};
// Must name the same second as kModified: the tests expect it as Last-Modified, and the 304 case
// sends it back as If-Modified-Since.
constexpr const char* kModifiedText = "Tue, 14 Nov 2023 22:13:20 GMT";

// The target is always "/x", so it has no part in choosing the content type; the tests vary the
// name given to send instead.
http::Request request_for(std::string method,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  http::Request request;
  request.method = std::move(method);
  request.target = "/x";
  request.path = "/x";
  for (const auto& [name, value] : headers) {
    request.headers.add(name, value);
  }
  return request;
}

// The file is borrowed and stays open afterwards, which lets a caller look at the position that
// the reply left it in.
RecordedReply send(const http::Request& request, std::string_view name, Timestamp modified,
                   std::int64_t size, files::host::File& file) {
  ReplyRecorder reply;
  file_serving_test::run_to_end(files::send_content(reply, request, name, modified, size, file));
  return reply.recorded();
}

// Throws instead of returning the error, so a failed open ends the test with the host's message.
files::host::File open_file(const std::filesystem::path& path) {
  auto opened = files::host::File::open(path.string());
  if (!opened) {
    throw std::runtime_error(opened.error().text());
  }
  return std::move(opened).value();
}

// Fractions are cut downwards, never rounded: 1700049600.999999999 stays at 12:00:00. One
// nanosecond before the year 0 therefore still belongs to the year -1 and gives no field, while
// {0, 1} is sent with the epoch's own text although {0, 0} counts as unset.
TEST(LastModified, IsSentForUsableTimesOnlyWithFractionsCut) {
  struct Case {
    Timestamp modified;
    std::string expected;  // "" for no field
  };
  const std::vector<Case> cases = {
      {http::kZeroTime, ""},
      {Timestamp{0, 0}, ""},
      {Timestamp{1, 0}, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {Timestamp{0, 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},  // not exactly the epoch
      {Timestamp{1700049600, 999999999}, "Wed, 15 Nov 2023 12:00:00 GMT"},
      {Timestamp{-1, 0}, "Wed, 31 Dec 1969 23:59:59 GMT"},
      // The four-digit year of an HTTP-date holds 0000 to 9999; beyond, the time is unknown.
      {Timestamp{253402300799, 999999999}, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {Timestamp{253402300800, 0}, ""},  // 10000-01-01
      {Timestamp{299999999999, 0}, ""},  // in the year 11476
      {Timestamp{-62167219200, 0}, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {Timestamp{-62167219201, 999999999}, ""},  // the last second of the year -1
  };
  for (const auto& c : cases) {
    ReplyRecorder reply;
    // The old value tells "left alone" from "removed": for an unusable time it must survive.
    reply.header().set("Last-Modified", "stale");
    files::set_last_modified(reply.header(), c.modified);
    if (c.expected.empty()) {
      EXPECT_EQ(reply.header().get("Last-Modified"), "stale") << c.modified.seconds;
    } else {
      EXPECT_EQ(reply.header().get("Last-Modified"), c.expected) << c.modified.seconds;
    }
  }
}

// Comparing the complete list of lines makes an extra field or a changed order fail too. The ten
// bytes must leave as a single file write.
TEST(ContentReply, WholeFileGetsExactlyTheContentFieldsInOrder) {
  const test_support::ScratchDir root;
  auto file = open_file(root.write_file("a.css", "body{a:b}\n"));
  const auto reply = send(request_for("GET"), "a.css", kModified, 10, file);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header_lines(),
            (std::vector<std::string>{std::string("Last-Modified: ") + kModifiedText,
                                      "Content-Type: text/css; charset=utf-8",
                                      "Accept-Ranges: bytes", "Content-Length: 10"}));
  EXPECT_EQ(reply.body, "body{a:b}\n");
  EXPECT_EQ(reply.file_writes, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 10}}));
}

// Method names are case-sensitive, so "head" is not HEAD and gets the body like GET. HEAD must
// still announce the same fields, including the Content-Length of 10.
TEST(ContentReply, OnlyAnExactHeadRequestGoesWithoutBody) {
  const test_support::ScratchDir root;
  const auto path = root.write_file("a.css", "body{a:b}\n");
  auto get_file = open_file(path);
  const auto get = send(request_for("GET"), "a.css", kModified, 10, get_file);

  // A fresh open for each request keeps the replies independent of where an earlier one left the
  // file position.
  auto head_file = open_file(path);
  const auto head = send(request_for("HEAD"), "a.css", kModified, 10, head_file);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header_lines(), get.header_lines());
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(head.file_writes.empty());

  auto lower_file = open_file(path);
  const auto lower = send(request_for("head"), "a.css", kModified, 10, lower_file);
  EXPECT_EQ(lower.header_lines(), get.header_lines());
  EXPECT_EQ(lower.body, "body{a:b}\n");
}

TEST(ContentReply, NameWithoutKnownTypeIsSniffedAndTheFileLeftAtItsStart) {
  const test_support::ScratchDir root;
  const std::string page = "<!DOCTYPE html><p>" + std::string(1000, 'x') + "</p>";
  // "README" has no extension, so the type has to come from the content. HEAD is used because it
  // sends no body: any change of the position would come from sniffing alone.
  auto file = open_file(root.write_file("README", page));
  const auto reply =
      send(request_for("HEAD"), "README", kModified, static_cast<std::int64_t>(page.size()), file);
  EXPECT_EQ(reply.sent_headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.sent_headers.get("Content-Length"), std::to_string(page.size()));
  // Sniffing reads by position; the file must still be at its start for whoever reads it next.
  EXPECT_EQ(::lseek(file.native_handle(), 0, SEEK_CUR), 0);

  // With GET the whole page must arrive, including the bytes that sniffing had already looked at.
  auto get_file = open_file(root.path() / "README");
  const auto get = send(request_for("GET"), "README", kModified,
                        static_cast<std::int64_t>(page.size()), get_file);
  EXPECT_EQ(get.body, page);
}

TEST(ContentReply, EmptyFileWithoutKnownTypeIsPlainTextOfLengthZero) {
  const test_support::ScratchDir root;
  auto file = open_file(root.write_file("empty", ""));
  // Sniffing finds no bytes here, and that must count as plain text rather than as a read error.
  const auto reply = send(request_for("GET"), "empty", kModified, 0, file);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.sent_headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.sent_headers.get("Content-Length"), "0");
  EXPECT_EQ(reply.body, "");
}

TEST(ContentReply, FileThatCannotBeReadByPositionIsAServerErrorWhenSniffed) {
  // A FIFO reads like a file but has no positions to read at.
  const test_support::ScratchDir root;
  const auto fifo = root.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading waits until some writer opens it, and the other way round, so the
  // two opens need separate threads.
  std::thread writer([&fifo] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, "hello", 5);
      ::close(fd);
    }
  });
  auto file = open_file(fifo);  // meets the writer
  // After the join the five bytes are already in the pipe, so the 500 comes from the read by
  // position and not from missing data.
  writer.join();
  // The name "pipe" has no extension, which forces the sniffing that fails.
  const auto reply = send(request_for("GET"), "pipe", kModified, 5, file);
  EXPECT_EQ(reply.status, 500);
  // Last-Modified was set before the failure and stays. Content-Length and Accept-Ranges are
  // absent, as they would describe content that is not sent.
  EXPECT_EQ(reply.header_lines(),
            (std::vector<std::string>{std::string("Last-Modified: ") + kModifiedText,
                                      "Content-Type: text/plain; charset=utf-8",
                                      "X-Content-Type-Options: nosniff"}));
  EXPECT_EQ(reply.body, "seeker can't seek\n");
}

TEST(ContentReply, NegativeSizeIsRefusedBeforeAnyRangeArithmetic) {
  const test_support::ScratchDir root;
  auto file = open_file(root.write_file("a.css", "x"));
  // The range 0-0 would fit the one byte really in the file, but the claimed size of -1 must win
  // and give 500, not 206 or 416. The known .css type keeps sniffing out of the test.
  const auto reply =
      send(request_for("GET", {{"Range", "bytes=0-0"}}), "a.css", kModified, -1, file);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "negative content size computed\n");
  EXPECT_EQ(reply.sent_headers.get("Last-Modified"), kModifiedText);
  EXPECT_FALSE(reply.sent_headers.contains("Content-Length"));
}

TEST(ContentReply, UnsatisfiableRangeKeepsLastModifiedOnThe416) {
  const test_support::ScratchDir root;
  auto file = open_file(root.write_file("a.css", "0123456789"));
  const auto reply =
      send(request_for("GET", {{"Range", "bytes=50-"}}), "a.css", kModified, 10, file);
  // Offset 50 lies past the 10 bytes. The type is now that of the error text, not of the
  // stylesheet.
  EXPECT_EQ(reply.status, 416);
  EXPECT_EQ(reply.sent_headers.get("Last-Modified"), kModifiedText);
  EXPECT_EQ(reply.sent_headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(reply.sent_headers.contains("Accept-Ranges"));
}

TEST(ContentReply, SingleRangeAnnouncesAndSendsOnlyTheRange) {
  const test_support::ScratchDir root;
  auto file = open_file(root.write_file("a.css", "0123456789"));
  const auto reply =
      send(request_for("GET", {{"Range", "bytes=2-4"}}), "a.css", kModified, 10, file);
  EXPECT_EQ(reply.status, 206);
  // Both ends of a range are inclusive: 2-4 is 4 - 2 + 1 = 3 bytes.
  EXPECT_EQ(reply.sent_headers.get("Content-Length"), "3");
  EXPECT_EQ(reply.sent_headers.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(reply.body, "234");
}

TEST(ContentReply, EachOutcomeSetsItsFieldsInOrderBeforeItsStatus) {
  const test_support::ScratchDir root;
  const auto path = root.write_file("a.css", "0123456789");
  const std::string last_modified = std::string("Last-Modified: ") + kModifiedText;
  const std::string boundary_prefix = "Content-Type: multipart/byteranges; boundary=";
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::vector<std::string> fields;  // the multipart type's boundary is left out
    std::string body;
  };
  // The HEAD case selects two single bytes, yet its length is 340, because the multipart
  // boundaries and part headers count as well.
  const std::vector<Case> cases = {
      {"GET", {{"If-Modified-Since", kModifiedText}}, 304, {last_modified}, ""},
      {"POST", {{"If-None-Match", "*"}}, 412, {last_modified}, ""},
      {"GET",
       {{"Range", "bytes=2-4"}},
       206,
       {last_modified, "Content-Type: text/css; charset=utf-8", "Content-Range: bytes 2-4/10",
        "Accept-Ranges: bytes", "Content-Length: 3"},
       "234"},
      {"HEAD",
       {{"Range", "bytes=0-0,5-5"}},
       206,
       {last_modified, boundary_prefix, "Accept-Ranges: bytes", "Content-Length: 340"},
       ""},
      {"GET",
       {{"Range", "bytes=50-"}},
       416,
       {last_modified, "Content-Type: text/plain; charset=utf-8", "Content-Range: bytes */10",
        "X-Content-Type-Options: nosniff"},
       "invalid range: failed to overlap\n"},
      {"GET",
       {{"Range", "lines=1-2"}},
       416,
       {last_modified, "Content-Type: text/plain; charset=utf-8",
        "X-Content-Type-Options: nosniff"},
       "invalid range\n"},
  };
  for (const auto& c : cases) {
    auto file = open_file(path);
    const auto reply = send(request_for(c.method, c.headers), "a.css", kModified, 10, file);
    // The first header's value names the case in failure messages, so every case needs at least
    // one header.
    EXPECT_EQ(reply.status, c.status) << c.headers.front().second;
    auto fields = reply.header_lines();
    for (auto& field : fields) {
      if (field.starts_with(boundary_prefix)) {
        // The length is checked first, then the boundary is cut off, since the table holds only
        // the fixed text before it.
        EXPECT_EQ(field.size(), boundary_prefix.size() + files::kBoundaryLength);
        field.resize(boundary_prefix.size());
      }
    }
    EXPECT_EQ(fields, c.fields) << c.headers.front().second;
    EXPECT_EQ(reply.body, c.body) << c.headers.front().second;
  }
}

}  // namespace
