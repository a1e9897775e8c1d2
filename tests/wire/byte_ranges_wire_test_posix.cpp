/*
 * Checks the file service's answers to Range requests as raw bytes on a connection, from the
 * status line to the last body byte. Each test writes files into a scratch root served in process,
 * sends hand-built requests through a raw client and compares the replies with text spelled out
 * here. The cases cover several ranges in one multipart reply, a single range, requests that fall
 * back to the whole file, and refusals with 416. Values that vary are handled apart: the date is
 * masked before whole replies are compared, the boundary is read out of the reply, and the
 * modification time comes from the file on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/byte_ranges.hpp"
#include "files/file_service.hpp"
#include "files/multipart_body.hpp"
#include "http/http_date.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"

namespace {

using test_support::body_of;
using test_support::header_value;
using test_support::mask_date;

// The file service over a scratch document root, served in process.
class RangeSite {
 public:
  // The callback handed to the service ignores the text it receives, so nothing the service
  // reports through it reaches the test output.
  RangeSite() : service_(scratch_.path().string(), [](std::string_view) {}), server_(service_) {}

  // Writes the file and returns its "Last-Modified" value.
  [[nodiscard]] std::string add(std::string_view name, std::string_view content) const {
    // The file must exist before stat runs, because the expected header value is derived from its
    // real modification time and not from the test's clock.
    const std::filesystem::path path = scratch_.write_file(name, content);
    struct stat status {};
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. If stat
    // fails, the zeroed struct still gives a defined date and the test goes on, already marked as
    // failed.
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return http::http_date_string(
        http::Timestamp{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int32_t>(status.st_mtim.tv_nsec)});
  }
  [[nodiscard]] std::uint16_t port() const { return server_.port(); }

 private:
  // Declaration order matters: members are built top down and destroyed bottom up. The service
  // needs the scratch path and the server needs the service, so the server goes away first and the
  // directory last.
  test_support::ScratchDir scratch_;
  files::FileService service_;
  test_support::InProcessServer server_;
};

// 100 bytes that differ from their neighbours, so a range off by one shows.
std::string hundred_bytes() {
  std::string content;
  for (int i = 0; i < 100; ++i) {
    // The letters repeat every 26 bytes, which gives the expected text in the tests: offset 30 is
    // 'e' (30 - 26 = 4), and offset 97 is 't' (97 - 78 = 19), so bytes 97-99 read "tuv".
    content.push_back(static_cast<char>('a' + i % 26));
  }
  return content;
}

// Builds a request without a body, ending in the blank line that closes the headers. Each line in
// extra_headers must bring its own CRLF, as nothing is added between it and that blank line.
std::string request(std::string_view method, std::string_view path, std::string_view range,
                    std::string_view extra_headers = "") {
  std::string text(method);
  text.append(" ").append(path).append(" HTTP/1.1\r\nHost: test\r\n");
  // An empty range leaves the header out altogether. That differs from "bytes=", which is sent as
  // a Range header with an empty list.
  if (!range.empty()) {
    text.append("Range: ").append(range).append("\r\n");
  }
  text.append(extra_headers).append("\r\n");
  return text;
}

constexpr std::string_view kMultipartPrefix = "multipart/byteranges; boundary=";

// Takes the boundary out of the reply's Content-Type, so that the expected body can be built
// around a value the test can't know beforehand. On a reply of another type it records a failure
// and returns an empty string, and the caller carries on.
std::string boundary_of(std::string_view reply) {
  const std::string type = header_value(reply, "Content-Type");
  if (!type.starts_with(kMultipartPrefix)) {
    ADD_FAILURE() << "not a multipart reply: " << reply;
    return {};
  }
  std::string boundary = type.substr(kMultipartPrefix.size());
  // The length is pinned because the fixed Content-Length of 354 in the tests depends on it: the
  // boundary occurs three times in a two-part body.
  EXPECT_EQ(boundary.size(), 60U) << boundary;
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
  return boundary;
}

// Both ends are inclusive offsets, as in a Content-Range header, so {0, 4} stands for five bytes.
struct Part {
  std::int64_t first;
  std::int64_t last;
};

// The body as a client reads it, written out independently of the server's framing code.
std::string expected_multipart(std::string_view boundary, std::string_view content_type,
                               std::string_view content, const std::vector<Part>& parts) {
  std::string body;
  bool first_part = true;
  for (const Part& part : parts) {
    // The CRLF before a delimiter belongs to the delimiter and not to the part's data. The first
    // one opens the body and so has none in front.
    body += first_part ? "--" : "\r\n--";
    first_part = false;
    body += std::string(boundary) + "\r\n";
    body += "Content-Range: bytes " + std::to_string(part.first) + "-" + std::to_string(part.last) +
            "/" + std::to_string(content.size()) + "\r\n";
    body += "Content-Type: " + std::string(content_type) + "\r\n\r\n";
    // The inclusive end needs the + 1: part {97, 99} becomes substr(97, 3).
    body += content.substr(static_cast<std::size_t>(part.first),
                           static_cast<std::size_t>(part.last - part.first + 1));
  }
  // The closing delimiter has two more dashes after the boundary, which tells the reader that no
  // part follows.
  body += "\r\n--" + std::string(boundary) + "--\r\n";
  return body;
}

// "bytes=0-4,-3" mixes a plain range with a suffix range: -3 asks for the last three bytes, which
// are 97-99 of 100.
TEST(ByteRangesWire, WorkedExampleByteForByteWithAFreshBoundaryEachTime) {
  const RangeSite site;
  const std::string content = hundred_bytes();
  const std::string modified = site.add("hundred.txt", content);
  const std::string get = request("GET", "/hundred.txt", "bytes=0-4,-3");

  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(get));
  const std::string reply = mask_date(client.read_reply());
  const std::string boundary = boundary_of(reply);
  const std::string body = "--" + boundary +
                           "\r\n"
                           "Content-Range: bytes 0-4/100\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "\r\n"
                           "abcde"
                           "\r\n--" +
                           boundary +
                           "\r\n"
                           "Content-Range: bytes 97-99/100\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "\r\n"
                           "tuv"
                           "\r\n--" +
                           boundary + "--\r\n";
  // With a 60-character boundary the first part takes 142 bytes, the second 144 and the closing
  // delimiter 68, together 354. Stopping here on a mismatch keeps the literal Content-Length below
  // tied to the body written above.
  ASSERT_EQ(body.size(), 354U);
  EXPECT_EQ(reply,
            "HTTP/1.1 206 Partial Content\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 354\r\n"
            "Content-Type: multipart/byteranges; boundary=" +
                boundary +
                "\r\n"
                "Last-Modified: " +
                modified +
                "\r\n"
                "Date: <date>\r\n"
                "\r\n" +
                body);

  // The same request on the same connection: the connection was reusable, and the boundary is
  // drawn anew.
  ASSERT_TRUE(client.send(get));
  // The date is left unmasked here, since only the boundary and the body length are looked at.
  const std::string again = client.read_reply();
  const std::string second_boundary = boundary_of(again);
  EXPECT_NE(second_boundary, boundary);
  EXPECT_EQ(body_of(again).size(), 354U);
}

TEST(ByteRangesWire, HeadWithTwoRangesAnnouncesTheMultipartLengthAndSendsNoBody) {
  const RangeSite site;
  const std::string modified = site.add("hundred.txt", hundred_bytes());
  test_support::RawClient client(site.port());
  // A GET follows on the same connection: a stray body byte after the HEAD would garble it.
  ASSERT_TRUE(client.send(request("HEAD", "/hundred.txt", "bytes=0-4,-3") +
                          request("GET", "/hundred.txt", "")));
  // The HEAD reply announces 354 bytes that never arrive, so the client is told not to read a
  // body. The reply to the GET sent along with it comes next on the connection.
  const std::string head = mask_date(client.read_reply(false));
  const std::string boundary = boundary_of(head);
  EXPECT_EQ(head,
            "HTTP/1.1 206 Partial Content\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 354\r\n"
            "Content-Type: multipart/byteranges; boundary=" +
                boundary + "\r\nLast-Modified: " + modified + "\r\nDate: <date>\r\n\r\n");
  const std::string next = client.read_reply();
  EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << next;
  EXPECT_EQ(body_of(next), hundred_bytes());
}

// For every range list and content type, the announced length is the length of the body that
// follows, and the body is the framing around exactly the requested bytes, in request order.
TEST(ByteRangesWire, MultipartBodiesMatchTheirAnnouncedLength) {
  struct Case {
    std::string name;
    std::string content_type;
    std::string range;
    std::vector<Part> parts;
  };
  // The parts show that ranges are neither sorted nor merged: "4-5,0-1" comes back in that order
  // and a repeated range is sent twice. In the list with blanks, "200-" starts past the end and is
  // dropped, while the other three are served.
  const std::vector<Case> cases = {
      {"hundred.txt", "text/plain; charset=utf-8", "bytes=0-4,-3", {{0, 4}, {97, 99}}},
      {"hundred.css", "text/css; charset=utf-8", "bytes=4-5,0-1", {{4, 5}, {0, 1}}},
      {"hundred.css", "text/css; charset=utf-8", "bytes=0-4,0-4", {{0, 4}, {0, 4}}},
      {"hundred.png", "image/png", "bytes=0-0, 9-10 ,99-,200-", {{0, 0}, {9, 10}, {99, 99}}},
      {"hundred.png", "image/png", "bytes=90-,0-9,50-59", {{90, 99}, {0, 9}, {50, 59}}},
  };
  const RangeSite site;
  const std::string content = hundred_bytes();
  for (const Case& test : cases) {
    (void)site.add(test.name, content);
  }
  test_support::RawClient client(site.port());
  // All cases share one connection, so a body longer or shorter than announced would also upset
  // the replies after it.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name + " " + test.range);
    ASSERT_TRUE(client.send(request("GET", "/" + test.name, test.range)));
    const std::string reply = client.read_reply();
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 206 Partial Content\r\n")) << reply;
    const std::string boundary = boundary_of(reply);
    const std::string body = body_of(reply);
    EXPECT_EQ(header_value(reply, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body, expected_multipart(boundary, test.content_type, content, test.parts));

    std::vector<files::ByteRange> ranges;
    for (const Part& part : test.parts) {
      // ByteRange is filled with a start and a length where Part holds two offsets, so {97, 99}
      // turns into {97, 3}.
      ranges.push_back({part.first, part.last - part.first + 1});
    }
    // The size computed in advance from the ranges, the content type and the file size of 100 must
    // equal the length of the body actually received.
    EXPECT_EQ(files::multipart_body_size(ranges, test.content_type, 100),
              static_cast<std::int64_t>(body.size()));
  }
}

TEST(ByteRangesWire, SingleRangeSendsContentRangeAndExactlyThoseBytes) {
  const RangeSite site;
  const std::string content = hundred_bytes();
  const std::string modified = site.add("hundred.txt", content);
  (void)site.add("one.txt", "x");

  test_support::RawClient client(site.port());
  ASSERT_TRUE(client.send(request("GET", "/hundred.txt", "bytes=50-1000")));
  // An end past the file is cut to the last byte: 50-1000 becomes 50-99, which is 50 bytes.
  EXPECT_EQ(mask_date(client.read_reply()),
            "HTTP/1.1 206 Partial Content\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 50\r\n"
            "Content-Range: bytes 50-99/100\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Last-Modified: " +
                modified + "\r\nDate: <date>\r\n\r\n" + content.substr(50));

  struct Case {
    std::string path;
    std::string range;
    std::string content_range;
    std::string body;
  };
  // A suffix longer than the file, -500, yields all 100 bytes but is still a 206. In "100-,0-1"
  // the first range starts past the end and is dropped, and the one left gets a plain
  // Content-Range reply, not a multipart one. Plus signs and blanks around the numbers are
  // accepted.
  const std::vector<Case> cases = {
      {"/one.txt", "bytes=0-0", "bytes 0-0/1", "x"},
      {"/hundred.txt", "bytes=-500", "bytes 0-99/100", content},
      {"/hundred.txt", "bytes=100-,0-1", "bytes 0-1/100", "ab"},
      {"/hundred.txt", "bytes=+1-+2", "bytes 1-2/100", "bc"},
      {"/hundred.txt", "bytes= 30 - 32 ", "bytes 30-32/100", "efg"},
      {"/hundred.txt", "bytes=-1", "bytes 99-99/100", "v"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path + " " + test.range);
    ASSERT_TRUE(client.send(request("GET", test.path, test.range)));
    const std::string reply = client.read_reply();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 206 Partial Content\r\n")) << reply;
    EXPECT_EQ(header_value(reply, "Content-Range"), test.content_range);
    EXPECT_EQ(header_value(reply, "Content-Length"), std::to_string(test.body.size()));
    EXPECT_EQ(body_of(reply), test.body);
  }
}

TEST(ByteRangesWire, RangesThatAskForNothingOrTooMuchGetTheWholeFile) {
  const RangeSite site;
  const std::string content = hundred_bytes();
  (void)site.add("hundred.txt", content);
  (void)site.add("empty.txt", "");
  struct Case {
    std::string path;
    std::string range;
    std::string extra_headers;
    std::string body;
  };
  // Lists without any range in them count as no range at all. Ranges adding up to more than the
  // file also give the whole of it: "0-60,40-99" asks for 61 + 60 = 121 bytes out of 100. An empty
  // file is answered with 200 and an empty body for each form tried here.
  const std::vector<Case> cases = {
      {"/hundred.txt", "bytes=", "", content},
      {"/hundred.txt", "bytes=,, ,", "", content},
      {"/hundred.txt", "bytes=0-,0-", "", content},
      {"/hundred.txt", "bytes=0-60,40-99", "", content},
      // The file service sends no entity tag, so this If-Range never holds.
      {"/hundred.txt", "bytes=0-4", "If-Range: \"v1\"\r\n", content},
      {"/empty.txt", "bytes=0-0", "", ""},
      {"/empty.txt", "bytes=-5", "", ""},
      {"/empty.txt", "bytes=0-", "", ""},
  };
  test_support::RawClient client(site.port());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path + " " + test.range);
    ASSERT_TRUE(client.send(request("GET", test.path, test.range, test.extra_headers)));
    const std::string reply = client.read_reply();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_EQ(header_value(reply, "Content-Range"), "");
    EXPECT_EQ(header_value(reply, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header_value(reply, "Content-Length"), std::to_string(test.body.size()));
    EXPECT_EQ(body_of(reply), test.body);
  }
}

TEST(ByteRangesWire, UnsatisfiableRangesGet416KeepingLastModified) {
  const RangeSite site;
  const std::string modified = site.add("hundred.txt", hundred_bytes());
  const std::string five_modified = site.add("five.txt", "12345");

  // The reply for a range that can't be parsed or runs backwards. It has no Content-Range, unlike
  // the one below.
  const auto invalid = [&](std::string_view last_modified) {
    return "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Last-Modified: " +
           std::string(last_modified) +
           "\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Date: <date>\r\n"
           "Content-Length: 14\r\n"
           "\r\n"
           "invalid range\n";
  };
  const auto no_overlap = [&](std::string_view last_modified, std::string_view size) {
    return "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
           "Content-Range: bytes */" +
           std::string(size) +
           "\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Last-Modified: " +
           std::string(last_modified) +
           "\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Date: <date>\r\n"
           "Content-Length: 33\r\n"
           "\r\n"
           "invalid range: failed to overlap\n";
  };
  struct Case {
    std::string path;
    std::string range;
    std::string reply;
  };
  // The start is held against the file size before the end is looked at. So "5-2" is invalid for
  // 100 bytes but fails to overlap for five, and "200-x" fails to overlap although its end is no
  // number. An end too large for 64 bits is invalid and not cut to the file size, unlike the 1000
  // in the single range test.
  const std::vector<Case> cases = {
      {"/hundred.txt", "bytes=5-2", invalid(modified)},
      {"/hundred.txt", "Bytes=0-1", invalid(modified)},
      {"/hundred.txt", "bytes =0-1", invalid(modified)},
      {"/hundred.txt", "bytes=1-2-3", invalid(modified)},
      {"/hundred.txt", "bytes=0-1,x", invalid(modified)},
      {"/hundred.txt", "bytes=0-99999999999999999999", invalid(modified)},
      {"/hundred.txt", "bytes=100-", no_overlap(modified, "100")},
      {"/hundred.txt", "bytes=-0", no_overlap(modified, "100")},
      {"/hundred.txt", "bytes=200-x", no_overlap(modified, "100")},
      {"/five.txt", "bytes=5-2", no_overlap(five_modified, "5")},
  };
  test_support::RawClient client(site.port());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path + " " + test.range);
    ASSERT_TRUE(client.send(request("GET", test.path, test.range)));
    // Whole replies are compared, so an extra, missing or reordered header fails the case as
    // surely as a wrong status.
    EXPECT_EQ(mask_date(client.read_reply()), test.reply);
  }
}

}  // namespace
