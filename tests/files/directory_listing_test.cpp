#include "files/directory_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "http/header_map.hpp"
#include "http/html_escape.hpp"
#include "http/http_date.hpp"
#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "support/scratch_dir.hpp"

namespace {

using files::host::DirEntry;

struct LinkCase {
  DirEntry entry;
  std::string target;
  std::string text;
};

// Names that a Windows file system refuses but a Linux one holds: each must still produce a
// link that a browser follows back to the same entry.
TEST(ListingLine, EncodesTheTargetAndEscapesTheText) {
  const std::vector<LinkCase> cases = {
      {{"what?.txt", false}, "what%3F.txt", "what?.txt"},
      {{"a:b", true}, "./a:b/", "a:b/"},
      {{"a b:c", false}, "./a%20b:c", "a b:c"},
      {{"*", false}, "*", "*"},
      {{"*", true}, "%2A/", "*/"},
      {{"**", false}, "%2A%2A", "**"},
      {{"<b>.txt", false}, "%3Cb%3E.txt", "&lt;b&gt;.txt"},
      {{"caf\xC3\xA9.txt", false}, "caf%C3%A9.txt", "caf\xC3\xA9.txt"},
      {{"100% done", true}, "100%25%20done/", "100% done/"},
      {{"Tom & Jerry's.txt", false}, "Tom%20&%20Jerry%27s.txt", "Tom &amp; Jerry&#39;s.txt"},
      {{"notes#1.txt", false}, "notes%231.txt", "notes#1.txt"},
      {{"say \"hi\"", false}, "say%20%22hi%22", "say &#34;hi&#34;"},
      {{"&amp;", false}, "&amp;", "&amp;amp;"},
      {{"x:", false}, "./x:", "x:"},
      {{":", true}, "./:/", ":/"},
      {{"plain", true}, "plain/", "plain/"},
      {{"mailto:x@y", false}, "./mailto:x@y", "mailto:x@y"},
      {{"line\nbreak", false}, "line%0Abreak", "line\nbreak"},
      // Not UTF-8: every byte is still encoded on its own and the text keeps it as it is.
      {{"\xFF\xFE.bin", false}, "%FF%FE.bin", "\xFF\xFE.bin"},
  };
  for (const auto& [entry, target, text] : cases) {
    const std::string display = files::listing_display_name(entry);
    EXPECT_EQ(files::listing_link_target(display), target) << entry.name;
    std::string line;
    files::append_listing_line(line, entry);
    // Inside the attribute the target is HTML text: of the bytes that pass encoding, only "&"
    // is markup.
    std::string expected = "<a href=\"";
    expected.append(http::html_escape(target)).append("\">").append(text).append("</a>\n");
    EXPECT_EQ(line, expected) << entry.name;
  }
}

// A browser reads the attribute as HTML: a raw "&" there would start a character reference,
// so "&copy.txt" would lead to a file named with the copyright sign.
TEST(ListingLine, WritesTheAmpersandsOfTheTargetAsReferences) {
  const std::vector<std::pair<DirEntry, std::string>> cases = {
      {{"&copy.txt", false}, "<a href=\"&amp;copy.txt\">&amp;copy.txt</a>\n"},
      {{"&amp;", false}, "<a href=\"&amp;amp;\">&amp;amp;</a>\n"},
      {{"R&D", true}, "<a href=\"R&amp;D/\">R&amp;D/</a>\n"},
      {{"a&b:c", false}, "<a href=\"./a&amp;b:c\">a&amp;b:c</a>\n"},
      {{"Tom & Jerry's.txt", false},
       "<a href=\"Tom%20&amp;%20Jerry%27s.txt\">Tom &amp; Jerry&#39;s.txt</a>\n"},
  };
  for (const auto& [entry, expected] : cases) {
    std::string line;
    files::append_listing_line(line, entry);
    EXPECT_EQ(line, expected) << entry.name;
  }
}

TEST(ListingLinkTarget, ColonRuleLooksOnlyBeforeTheFirstSlash) {
  // Directory display names hold exactly one "/", at the end; longer paths show the rule on
  // the encoded target itself.
  EXPECT_EQ(files::listing_link_target("a/b:c"), "a/b:c");
  EXPECT_EQ(files::listing_link_target("a:b/c"), "./a:b/c");
  EXPECT_EQ(files::listing_link_target("/a:b"), "/a:b");
}

std::vector<std::string> sorted_names(std::vector<DirEntry> entries) {
  files::sort_entries(entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) {
    names.push_back(files::listing_display_name(entry));
  }
  return names;
}

TEST(SortEntries, ComparesBareNamesAsUnsignedBytes) {
  // "a/" would sort after "a-b" ('/' is 0x2F, '-' is 0x2D); the bare name "a" is a prefix.
  EXPECT_EQ(sorted_names({{"a-b", false}, {"a", true}}), (std::vector<std::string>{"a/", "a-b"}));
  EXPECT_EQ(sorted_names({{"a.txt", false}, {"B.txt", false}}),
            (std::vector<std::string>{"B.txt", "a.txt"}));
  // Bytes from 0x80 up sort after ASCII, which a signed char comparison would get backwards.
  EXPECT_EQ(sorted_names({{"\xC3\xA9", false}, {"z", false}, {"~", false}, {"0", false}}),
            (std::vector<std::string>{"0", "z", "~", "\xC3\xA9"}));
  EXPECT_EQ(sorted_names({{"ab", false}, {"a", false}, {"abc", true}}),
            (std::vector<std::string>{"a", "ab", "abc/"}));
}

class SortEntriesWithSharedStart : public ::testing::TestWithParam<std::string> {};

TEST_P(SortEntriesWithSharedStart, AgreesWithAByteWiseSortAroundTheEighthByte) {
  // Names that differ only at or after the eighth byte (counted from the start that all of them
  // share, if any), prefixes of each other, and bytes at both ends of the range in every
  // position: the order must be exactly memcmp's.
  const std::string alphabet = {'\x01', 'a', '\x7F', '\x80', '\xFF'};
  std::vector<std::string> names;
  if (!GetParam().empty()) {
    names.push_back(GetParam());  // a name that is the shared start alone
  }
  std::uint32_t seed = 12345;
  while (names.size() < 2000) {
    seed = seed * 1103515245U + 12345U;
    std::string name = "prefix7";
    name.resize(seed % 8);  // 0 to 7 bytes of a start that many names share
    name.insert(0, GetParam());
    seed = seed * 1103515245U + 12345U;
    for (std::uint32_t tail = seed % 5; tail > 0; --tail) {
      seed = seed * 1103515245U + 12345U;
      name.push_back(alphabet[(seed >> 16U) % alphabet.size()]);
    }
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  std::vector<DirEntry> entries;
  entries.reserve(names.size());
  for (const auto& name : names) {
    entries.push_back({name, false});
  }
  files::sort_entries(entries);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  ASSERT_EQ(entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(entries[i].name, names[i]) << "at " << i;
  }
}

// Without a start that every name shares, and with one longer than a key.
INSTANTIATE_TEST_SUITE_P(SharedStarts, SortEntriesWithSharedStart,
                         ::testing::Values("", "every-name-starts-"));

TEST(RenderListingPage, WorkedExampleAndEmptyDirectory) {
  std::vector<DirEntry> entries = {{"my file.txt", false},
                                   {"notes#1.txt", false},
                                   {"Tom & Jerry's.txt", false},
                                   {"100% done", true}};
  files::sort_entries(entries);
  EXPECT_EQ(files::render_listing_page(entries),
            "<pre>\n"
            "<a href=\"100%25%20done/\">100% done/</a>\n"
            "<a href=\"Tom%20&amp;%20Jerry%27s.txt\">Tom &amp; Jerry&#39;s.txt</a>\n"
            "<a href=\"my%20file.txt\">my file.txt</a>\n"
            "<a href=\"notes%231.txt\">notes#1.txt</a>\n"
            "</pre>\n");
  EXPECT_EQ(files::render_listing_page({}), "<pre>\n</pre>\n");
}

// Records what a handler hands to its reply, as the framing would see it.
class RecordingReply : public http::ReplyWriter {
 public:
  explicit RecordingReply(std::optional<std::size_t> failing_write = std::nullopt)
      : failing_write_(failing_write) {}

  http::HeaderMap& header() override { return headers_; }
  void set_status(int code) override {
    if (status == 0) {
      status = code;
      sent_headers = headers_;
    }
  }
  asio::awaitable<http::WriteStatus> write(std::string_view bytes) override {
    set_status(200);
    writes.emplace_back(bytes);
    if (failing_write_ && writes.size() >= *failing_write_) {
      co_return http::WriteStatus::connection_failed;
    }
    co_return http::WriteStatus::ok;
  }
  asio::awaitable<std::int64_t> write_file(http::BodyFile, std::int64_t, std::int64_t) override {
    co_return 0;
  }
  void mark_body_limit_hit() override {}

  [[nodiscard]] std::string body() const {
    std::string all;
    for (const auto& piece : writes) {
      all.append(piece);
    }
    return all;
  }

  int status = 0;
  http::HeaderMap sent_headers;
  std::vector<std::string> writes;

 private:
  http::HeaderMap headers_;
  std::optional<std::size_t> failing_write_;
};

struct Served {
  RecordingReply reply;
  std::vector<std::string> log;
};

void serve(Served& served, const http::Request& request, const std::filesystem::path& directory,
           http::Timestamp modified) {
  auto file = files::host::File::open(directory.string());
  ASSERT_TRUE(file.has_value()) << file.error().text();
  const http::LogSink log = [&served](std::string_view line) { served.log.emplace_back(line); };
  asio::io_context context;
  asio::co_spawn(context,
                 files::serve_directory_listing(served.reply, request, *file, modified, log),
                 [](const std::exception_ptr& failure) {
                   if (failure) {
                     std::rethrow_exception(failure);
                   }
                 });
  context.run();
}

http::Request request_for(std::string method) {
  http::Request request;
  request.method = std::move(method);
  request.target = "/dir/";
  request.path = "/dir/";
  return request;
}

constexpr http::Timestamp kModified{1700000000, 250000000};

std::string date_of(http::Timestamp t) { return http::http_date_string(t); }

// How the reply's 2048-byte body buffer cuts a body into chunks: writes are gathered until the
// buffer is full, and a write larger than the buffer that meets it empty leaves on its own.
std::vector<std::string> chunks_of(const std::vector<std::string>& writes) {
  constexpr std::size_t kBuffer = 2048;
  std::vector<std::string> chunks;
  std::string buffer;
  for (std::string_view piece : writes) {
    while (piece.size() > kBuffer - buffer.size()) {
      if (buffer.empty()) {
        chunks.emplace_back(piece);
        piece = {};
        break;
      }
      const std::size_t room = kBuffer - buffer.size();
      buffer.append(piece.substr(0, room));
      piece.remove_prefix(room);
      chunks.push_back(std::exchange(buffer, {}));
    }
    buffer.append(piece);
  }
  if (!buffer.empty()) {
    chunks.push_back(buffer);
  }
  return chunks;
}

TEST(ServeDirectoryListing, LargePageLeavesInTheSameChunksAsLineByLineWrites) {
  const test_support::ScratchDir scratch;
  std::vector<DirEntry> entries;
  for (int i = 0; i < 400; ++i) {
    const std::string name =
        "entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), 'x');
    scratch.write_file(name, "");
    entries.push_back({name, false});
  }
  // The longest line a Linux name allows is larger than the body buffer on its own.
  const std::string apostrophes(255, '\'');
  scratch.make_dir(apostrophes);
  entries.push_back({apostrophes, true});
  files::sort_entries(entries);

  Served served;
  serve(served, request_for("GET"), scratch.path(), kModified);

  EXPECT_EQ(served.reply.status, 200);
  EXPECT_EQ(served.reply.sent_headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(served.reply.sent_headers.get("Last-Modified"), date_of(kModified));
  const std::string page = files::render_listing_page(entries);
  EXPECT_EQ(served.reply.body(), page);

  std::vector<std::string> lines;
  std::string_view rest = page;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n') + 1;
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  EXPECT_EQ(chunks_of(served.reply.writes), chunks_of(lines));
  EXPECT_LT(served.reply.writes.size(), entries.size() / 4);
}

TEST(ServeDirectoryListing, StopsWritingOnceTheClientIsGone) {
  const test_support::ScratchDir scratch;
  for (int i = 0; i < 200; ++i) {
    scratch.write_file("file-" + std::to_string(i) + ".txt", "");
  }
  Served served{RecordingReply(1), {}};
  serve(served, request_for("GET"), scratch.path(), kModified);
  EXPECT_EQ(served.reply.writes.size(), 1U);
  EXPECT_TRUE(served.log.empty());
}

TEST(ServeDirectoryListing, ReadFailureIsLoggedAndAnsweredWith500KeepingLastModified) {
  const test_support::ScratchDir scratch;
  // A regular file opens like a directory but cannot be enumerated.
  const auto not_a_directory = scratch.write_file("plain.txt", "text");
  Served served;
  serve(served, request_for("GET"), not_a_directory, kModified);

  EXPECT_EQ(served.reply.status, 500);
  EXPECT_EQ(served.reply.body(), "Error reading directory\n");
  EXPECT_EQ(served.reply.sent_headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(served.reply.sent_headers.get("Last-Modified"), date_of(kModified));
  ASSERT_EQ(served.log.size(), 1U);
  EXPECT_TRUE(served.log[0].starts_with("http: error reading directory: ")) << served.log[0];
  EXPECT_NE(served.log[0].find(not_a_directory.string()), std::string::npos) << served.log[0];
}

TEST(ServeDirectoryListing, IfModifiedSinceAnswers304BeforeLastModifiedIsSet) {
  const test_support::ScratchDir scratch;
  scratch.write_file("a.txt", "");
  for (const char* method : {"GET", "HEAD"}) {
    http::Request request = request_for(method);
    request.headers.set("If-Modified-Since", date_of(kModified));
    Served served;
    serve(served, request, scratch.path(), kModified);
    EXPECT_EQ(served.reply.status, 304) << method;
    EXPECT_FALSE(served.reply.sent_headers.contains("Last-Modified")) << method;
    EXPECT_TRUE(served.reply.writes.empty()) << method;
  }

  // Other methods ignore the header and get the page; an unusable time is never compared.
  http::Request post = request_for("POST");
  post.headers.set("If-Modified-Since", date_of(kModified));
  Served served_post;
  serve(served_post, post, scratch.path(), kModified);
  EXPECT_EQ(served_post.reply.status, 200);
  EXPECT_EQ(served_post.reply.body(), "<pre>\n<a href=\"a.txt\">a.txt</a>\n</pre>\n");

  // The epoch, and times no HTTP-date can name (the years 10000 and -1).
  for (const http::Timestamp unusable : {http::Timestamp{0, 0}, http::Timestamp{253402300800, 0},
                                         http::Timestamp{-62167219201, 0}}) {
    http::Request get = request_for("GET");
    get.headers.set("If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT");
    Served served_unusable;
    serve(served_unusable, get, scratch.path(), unusable);
    EXPECT_EQ(served_unusable.reply.status, 200) << unusable.seconds;
    EXPECT_FALSE(served_unusable.reply.sent_headers.contains("Last-Modified")) << unusable.seconds;
  }
}

}  // namespace
