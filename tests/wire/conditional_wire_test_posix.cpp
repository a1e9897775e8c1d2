/*
 * Checks, over a real connection, how a file server answers conditional requests. The fixture
 * writes small files with chosen modification times, and each test sends raw request text and
 * compares the reply byte for byte with an expected one. Because whole replies are compared,
 * header order and absent headers are tested too; the Date value alone is masked. The times must
 * be set before a request is sent, since the answers depend on them.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "files/file_service.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"

namespace {

// Sets the modification time alone: UTIME_OMIT in the first slot leaves the access time as it was.
// A failed ASSERT here returns from this helper only, so the calling test is marked as failed but
// runs on.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  const std::array<timespec, 2> times = {timespec{0, UTIME_OMIT},
                                         timespec{static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0) << path;
}

// 22:13:20.5 UTC: the half second must not show in Last-Modified nor in any comparison.
constexpr std::int64_t kModifiedSeconds = 1700000000;
// 1700000000 is 19675 days and 80000 seconds after the epoch, and 80000 seconds is 22:13:20. These
// three strings must be changed together with kModifiedSeconds.
constexpr const char* kLastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr const char* kSecondBefore = "Tue, 14 Nov 2023 22:13:19 GMT";
constexpr const char* kSecondAfter = "Tue, 14 Nov 2023 22:13:21 GMT";

class ConditionalWireTest : public testing::Test {
 protected:
  ConditionalWireTest() {
    set_mtime(root_.write_file("a.txt", "0123456789"), kModifiedSeconds, 500000000);
    set_mtime(root_.write_file("epoch.txt", "0123456789"), 0, 0);
  }

  // One request on a fresh connection; the reply with its Date masked.
  std::string exchange(const std::string& head_fields, const std::string& method = "GET",
                       const std::string& path = "/a.txt") {
    test_support::RawClient client(server_.port());
    EXPECT_TRUE(client.connected());
    // head_fields must bring its own CR LF after each field, since only the blank line's CR LF is
    // added here; an empty string gives a request with Host alone.
    client.send(method + " " + path + " HTTP/1.1\r\nHost: t\r\n" + head_fields + "\r\n");
    return test_support::mask_date(client.read_reply(method != "HEAD"));
  }

  // Declaration order matters: service_ takes the path of root_ and server_ takes service_, so
  // each is built after what it uses and destroyed before it.
  test_support::ScratchDir root_;
  files::FileService service_{root_.path().string(), nullptr};
  test_support::InProcessServer server_{service_};
};

const std::string kNotModified = std::string("HTTP/1.1 304 Not Modified\r\n") +
                                 "Last-Modified: " + kLastModified + "\r\n" +
                                 "Date: <date>\r\n"
                                 "\r\n";

const std::string kPreconditionFailed = std::string("HTTP/1.1 412 Precondition Failed\r\n") +
                                        "Last-Modified: " + kLastModified + "\r\n" +
                                        "Date: <date>\r\n"
                                        "Content-Length: 0\r\n"
                                        "\r\n";

const std::string kWholeFile = std::string("HTTP/1.1 200 OK\r\n") +
                               "Accept-Ranges: bytes\r\n"
                               "Content-Length: 10\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n" +
                               "Last-Modified: " + kLastModified + "\r\n" +
                               "Date: <date>\r\n"
                               "\r\n"
                               "0123456789";

const std::string kFirstTwoBytes = std::string("HTTP/1.1 206 Partial Content\r\n") +
                                   "Accept-Ranges: bytes\r\n"
                                   "Content-Length: 2\r\n"
                                   "Content-Range: bytes 0-1/10\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\n" +
                                   "Last-Modified: " + kLastModified + "\r\n" +
                                   "Date: <date>\r\n"
                                   "\r\n"
                                   "01";

TEST_F(ConditionalWireTest, IfNoneMatchStarIsNotModifiedForGetAndHeadAndFailsOtherwise) {
  EXPECT_EQ(exchange("If-None-Match: *\r\n"), kNotModified);
  EXPECT_EQ(exchange("If-None-Match: *\r\n", "HEAD"), kNotModified);
  EXPECT_EQ(exchange("If-None-Match: *\r\n", "POST"), kPreconditionFailed);
}

TEST_F(ConditionalWireTest, NotModifiedKeepsTheConnectionOpen) {
  test_support::RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  client.send(std::string("GET /a.txt HTTP/1.1\r\nHost: t\r\nIf-Modified-Since: ") + kLastModified +
              "\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: t\r\n\r\n");
  // The second request was sent along with the first, so a stray body byte after the 304 would
  // show up at the start of the next reply.
  EXPECT_EQ(test_support::mask_date(client.read_reply(false)), kNotModified);
  EXPECT_EQ(test_support::mask_date(client.read_reply()), kWholeFile);
}

TEST_F(ConditionalWireTest, IfModifiedSinceTheSentLastModifiedIsNotModified) {
  const std::string first = exchange("");
  ASSERT_EQ(first, kWholeFile);
  const std::string sent = test_support::header_value(first, "Last-Modified");
  // The file is half a second newer than the date sent back. Compared with its fraction, 20.5 >
  // 20, it would count as modified and come back whole.
  EXPECT_EQ(exchange("If-Modified-Since: " + sent + "\r\n"), kNotModified);
  EXPECT_EQ(exchange(std::string("If-Modified-Since: ") + kSecondBefore + "\r\n"), kWholeFile);
  // Only GET and HEAD are answered from the date.
  EXPECT_EQ(exchange("If-Modified-Since: " + sent + "\r\n", "DELETE"), kWholeFile);
  // A tag in If-None-Match hides If-Modified-Since altogether.
  EXPECT_EQ(exchange("If-None-Match: \"x\"\r\nIf-Modified-Since: " + sent + "\r\n"), kWholeFile);
}

TEST_F(ConditionalWireTest, IfUnmodifiedSinceASecondBeforeFailsForEveryMethod) {
  const std::string before = std::string("If-Unmodified-Since: ") + kSecondBefore + "\r\n";
  EXPECT_EQ(exchange(before), kPreconditionFailed);
  EXPECT_EQ(exchange(before, "PUT"), kPreconditionFailed);
  EXPECT_EQ(exchange(std::string("If-Unmodified-Since: ") + kLastModified + "\r\n"), kWholeFile);
  // Replies carry no ETag, so a named tag matches nothing and the condition fails. The star on the
  // next line matches an existing file, and If-Match then takes the place of the date that would
  // have failed.
  EXPECT_EQ(exchange("If-Match: \"x\"\r\n"), kPreconditionFailed);
  EXPECT_EQ(exchange("If-Match: *\r\n" + before), kWholeFile);
}

TEST_F(ConditionalWireTest, IfRangeKeepsTheRangeOnlyForTheSameSecond) {
  EXPECT_EQ(exchange("Range: bytes=0-1\r\nIf-Range: \"tag\"\r\n"), kWholeFile);
  // Equality is required, not order: a date one second after the file's still loses the range,
  // though the file has not changed since then.
  EXPECT_EQ(exchange(std::string("Range: bytes=0-1\r\nIf-Range: ") + kSecondAfter + "\r\n"),
            kWholeFile);
  EXPECT_EQ(exchange(std::string("Range: bytes=0-1\r\nIf-Range: ") + kLastModified + "\r\n"),
            kFirstTwoBytes);
}

TEST_F(ConditionalWireTest, EpochFileIgnoresDateConditionsButIfRangeNamingTheEpochKeepsTheRange) {
  const std::string epoch = "Thu, 01 Jan 1970 00:00:00 GMT";
  const std::string whole =
      "HTTP/1.1 200 OK\r\n"
      "Accept-Ranges: bytes\r\n"
      "Content-Length: 10\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Date: <date>\r\n"
      "\r\n"
      "0123456789";
  // Were time 0 compared, this would be a 304, since 0 is not later than 0, and the next request a
  // 412, since 1970 is later than year 1. Both get the whole file instead.
  EXPECT_EQ(exchange("If-Modified-Since: " + epoch + "\r\n", "GET", "/epoch.txt"), whole);
  EXPECT_EQ(exchange("If-Unmodified-Since: Mon, 01 Jan 0001 00:00:00 GMT\r\n", "GET", "/epoch.txt"),
            whole);
  EXPECT_EQ(exchange("Range: bytes=0-1\r\nIf-Range: " + epoch + "\r\n", "GET", "/epoch.txt"),
            "HTTP/1.1 206 Partial Content\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 2\r\n"
            "Content-Range: bytes 0-1/10\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Date: <date>\r\n"
            "\r\n"
            "01");
}

// The modification time as the file system holds it, in whole seconds.
std::int64_t mtime_seconds(const std::filesystem::path& path) {
  struct stat status {};
  // A failed stat gives 0, which differs from both times the test below sets, so it ends in a skip
  // and not in a false pass.
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_mtim.tv_sec) : 0;
}

// File systems with 64-bit times (tmpfs, XFS, btrfs) hold years an HTTP-date cannot name; such a
// time is as good as none, for files and listings alike.
TEST_F(ConditionalWireTest, TimesNoHttpDateCanNameAreNeitherSentNorCompared) {
  const std::string whole =
      "HTTP/1.1 200 OK\r\n"
      "Accept-Ranges: bytes\r\n"
      "Content-Length: 10\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Date: <date>\r\n"
      "\r\n"
      "0123456789";
  const std::string empty_listing =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Date: <date>\r\n"
      "Content-Length: 13\r\n"
      "\r\n"
      "<pre>\n</pre>\n";
  const auto file = root_.write_file("far.txt", "0123456789");
  const auto directory = root_.make_dir("far");
  // The first second of the year 10000 and the last of the year -1.
  for (const std::int64_t seconds : {std::int64_t{253402300800}, std::int64_t{-62167219201}}) {
    set_mtime(file, seconds, 0);
    set_mtime(directory, seconds, 0);
    // utimensat can succeed while the file system stores a nearer time that it can hold, so the
    // times are read back. The skip ends the whole test, later loop values included.
    if (mtime_seconds(file) != seconds || mtime_seconds(directory) != seconds) {
      GTEST_SKIP() << "the file system of " << root_.path() << " cannot hold the time " << seconds
                   << " (it keeps " << mtime_seconds(file) << "); a TMPDIR on tmpfs runs this test";
    }
    // Each of these two dates catches one end: compared, year 10000 would fail If-Unmodified-Since
    // with a 412, and year -1 would meet If-Modified-Since with a 304.
    EXPECT_EQ(
        exchange(std::string("If-Unmodified-Since: ") + kSecondBefore + "\r\n", "GET", "/far.txt"),
        whole)
        << seconds;
    EXPECT_EQ(exchange("If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", "GET", "/far.txt"),
              whole)
        << seconds;
    EXPECT_EQ(exchange("If-Modified-Since: Fri, 31 Dec 9999 23:59:59 GMT\r\n", "GET", "/far/"),
              empty_listing)
        << seconds;
  }
}

}  // namespace
