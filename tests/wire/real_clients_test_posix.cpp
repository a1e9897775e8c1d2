// Real HTTP clients against the file service, where they are installed: what users run first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/directory_listing.hpp"
#include "files/file_service.hpp"
#include "support/in_process_server.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs a program found on the PATH, bounded in time, with its standard output in `output`;
// returns its exit status (-1 if it did not exit normally or could not start).
int run(std::vector<std::string> command, const fs::path& output = "/dev/null") {
  // The list is a by-value copy, so the caller's is untouched. A client still running after 20
  // seconds is ended by timeout, whose own nonzero exit status then reads as a failure.
  command.insert(command.begin(), {"timeout", "20"});
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  // The argv pointers refer into the strings of command, which must therefore stay unchanged until
  // the spawn is done.
  for (auto& argument : command) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return -1;
  }
  // A child ended by a signal has no exit status; -1 cannot be mistaken for one, since those run
  // from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// command is built into the shell, hence the sh. If timeout itself is missing, run gives -1 and
// the tool counts as not installed, so tests skip.
bool installed(const std::string& tool) { return run({"sh", "-c", "command -v " + tool}) == 0; }

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  // Access and modification time get the same whole second. HTTP dates carry no fractions, so a
  // leftover fraction could make the file newer than an equal date.
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  // A failure here leaves this function alone: the calling test is marked failed but runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The initialisers rely on declaration order: root_ reads served_, service_ reads root_, and
// server_ takes service_. Destruction runs in reverse, so the server goes before the service and
// the directory.
class RealClients : public ::testing::Test {
 protected:
  RealClients()
      : root_(served_.path()),
        service_(root_.string(), [](std::string_view) {}),
        server_(service_) {}

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }

  test_support::ScratchDir served_;
  test_support::ScratchDir scratch_;  // client output, outside the document root
  fs::path root_;
  files::FileService service_;
  test_support::InProcessServer server_;
};

// The listing page the server should send for a directory, from what the directory holds.
std::string expected_listing(const fs::path& directory) {
  std::vector<files::host::DirEntry> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    entries.push_back({entry.path().filename().string(), entry.is_directory()});
  }
  // directory_iterator promises no order, so the entries must be sorted before pages can be
  // compared byte for byte.
  files::sort_entries(entries);
  return files::render_listing_page(entries);
}

TEST_F(RealClients, RecursiveWgetReproducesTheListedTree) {
  if (!installed("wget")) {
    GTEST_SKIP() << "wget is not installed";
  }
  const fs::path site = root_ / "site";
  std::string binary;
  for (int byte = 0; byte < 256; ++byte) {
    binary.push_back(static_cast<char>(byte));
  }
  // wget reaches these names through links in the listings, so each awkward character tests the
  // escaping there: a bare # would cut notes#1.txt down to notes.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "plain\n"},
      {"my file.txt", "spaces\n"},
      {"notes#1.txt", "number sign\n"},
      {"Tom & Jerry's.txt", "ampersand and apostrophe\n"},
      {"caf\xC3\xA9.txt", "non-ASCII name\n"},
      {"100% done/inner.txt", "inside a directory with a percent sign\n"},
      {"sub/deeper/all-bytes.bin", binary},
      {"sub/empty.txt", ""},
  };
  for (const auto& [name, content] : files) {
    fs::create_directories((site / name).parent_path());
    std::ofstream(site / name, std::ios::binary) << content;
  }
  fs::create_directories(site / "empty dir");

  const fs::path out = scratch_.path() / "mirror";
  fs::create_directories(out);
  // -nH drops the host directory, so saved paths start at site/, and -np keeps wget from climbing
  // above it. The deepest file is three links down (sub, deeper, all-bytes.bin), within wget's
  // default depth of five. An error reply to a link makes the exit status nonzero.
  ASSERT_EQ(run({"wget", "-q", "-r", "-np", "-nH", "-e", "robots=off", "-P", out.string(),
                 url("/site/")}),
            0);

  std::set<std::string> expected;
  std::set<std::string> got;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    const std::string relative = fs::relative(entry.path(), root_).string();
    if (entry.is_directory()) {
      expected.insert(relative + "/index.html");
      EXPECT_EQ(read_file(out / relative / "index.html"), expected_listing(entry.path()))
          << relative;
    } else {
      expected.insert(relative);
      EXPECT_EQ(read_file(out / relative), read_file(entry.path())) << relative;
    }
  }
  // The recursive iterator does not yield its starting directory, so the top listing is added by
  // hand.
  expected.insert("site/index.html");
  EXPECT_EQ(read_file(out / "site" / "index.html"), expected_listing(site));
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (!entry.is_directory()) {
      got.insert(fs::relative(entry.path(), out).string());
    }
  }
  // The names catch what the content checks let through: a missing sub/empty.txt would read as
  // empty and match its source, and a stray download has no source to be compared with.
  EXPECT_EQ(got, expected);
}

TEST_F(RealClients, CurlTimeConditionGets304ForAnUnchangedFileAndListing) {
  if (!installed("curl")) {
    GTEST_SKIP() << "curl is not installed";
  }
  std::ofstream(root_ / "page.txt") << "content\n";
  fs::create_directories(root_ / "dir");
  std::ofstream(root_ / "dir" / "x.txt") << "x";
  // 2020-01-01 00:00:00 UTC.
  set_mtime(root_ / "page.txt", 1577836800);
  // This has to follow the writing of x.txt, since adding an entry updates the directory's
  // modification time.
  set_mtime(root_ / "dir", 1577836800);

  const fs::path code = scratch_.path() / "code";
  // The body goes to /dev/null, so standard output holds just the status code; run truncates the
  // file, so no earlier code is left in it. -z sends the date as If-Modified-Since.
  const auto status_for = [&](std::string_view path, std::string_view date) {
    EXPECT_EQ(run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-z", std::string(date),
                   url(path)},
                  code),
              0);
    return read_file(code);
  };
  // The dates pin the boundary: one equal to the modification time gets 304, one a second earlier
  // gets 200.
  EXPECT_EQ(status_for("/page.txt", "Wed, 01 Jan 2020 00:00:00 GMT"), "304");
  EXPECT_EQ(status_for("/page.txt", "Tue, 31 Dec 2019 23:59:59 GMT"), "200");
  EXPECT_EQ(status_for("/dir/", "Wed, 01 Jan 2020 00:00:00 GMT"), "304");
  EXPECT_EQ(status_for("/dir/", "Tue, 31 Dec 2019 23:59:59 GMT"), "200");
}

TEST_F(RealClients, CurlTwoRangesGetTheMultipartBody) {
  if (!installed("curl")) {
    GTEST_SKIP() << "curl is not installed";
  }
  std::string content;
  for (int i = 0; i < 100; ++i) {
    content.push_back(static_cast<char>('a' + i % 26));
  }
  std::ofstream(root_ / "hundred.txt", std::ios::binary) << content;

  const fs::path head = scratch_.path() / "head";
  const fs::path body = scratch_.path() / "body";
  // The range -3 means the last three bytes: 97-99 of 100, which are tuv, since 97 % 26 is 19.
  ASSERT_EQ(run({"curl", "-s", "-r", "0-4,-3", "-D", head.string(), "-o", body.string(),
                 url("/hundred.txt")}),
            0);
  const std::string headers = read_file(head);
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 206 Partial Content\r\n")) << headers;
  const std::string marker = "Content-Type: multipart/byteranges; boundary=";
  const std::size_t at = headers.find(marker);
  ASSERT_NE(at, std::string::npos) << headers;
  const std::string boundary =
      headers.substr(at + marker.size(), headers.find("\r\n", at) - at - marker.size());
  EXPECT_EQ(boundary.size(), 60U) << boundary;
  // With a 60-character boundary the first part takes 64 + 30 + 43 + 5 = 142 bytes, the second 66
  // + 32 + 43 + 3 = 144, and the closing delimiter 68: 354 in all.
  EXPECT_NE(headers.find("Content-Length: 354\r\n"), std::string::npos) << headers;

  const std::string expected = "--" + boundary +
                               "\r\n"
                               "Content-Range: bytes 0-4/100\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                               content.substr(0, 5) + "\r\n--" + boundary +
                               "\r\n"
                               "Content-Range: bytes 97-99/100\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                               content.substr(97) + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(read_file(body), expected);
}

}  // namespace
