/*
 * Serves a handful of scratch files from an in-process server and checks the Content-Type that
 * goes out for each over a real connection. Each case opens its own connection and sends HEAD, so
 * only the reply's head has to be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/file_service.hpp"
#include "support/in_process_server.hpp"
#include "support/raw_client.hpp"
#include "support/scratch_dir.hpp"

namespace {

// The type a served file goes out with: from the extension when the table knows it, else from
// the file's first bytes.
TEST(ContentTypeOnTheWire, ExtensionFirstThenSniffing) {
  const test_support::ScratchDir root;
  root.write_file("page.HTML", "plain words");
  root.write_file("notes", "  \r\n<!doctype html><p>x</p>");
  // The explicit length keeps the bytes: built from the bare literal, the string would end at its
  // leading NUL.
  root.write_file("blob.no-such-extension-here", std::string("\x00\x01\x02", 3));
  root.write_file("empty", "");
  // The NUL at offset 600 would count as binary if sniffing reached that far; text/plain shows
  // that it stops earlier.
  root.write_file("long", std::string(600, 'a') + std::string(1, '\0'));
  files::FileService service(root.path().string(), nullptr);
  test_support::InProcessServer server(service);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/page.HTML", "text/html; charset=utf-8"},
      {"/notes", "text/html; charset=utf-8"},
      {"/blob.no-such-extension-here", "application/octet-stream"},
      {"/empty", "text/plain; charset=utf-8"},
      {"/long", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, expected] : cases) {
    test_support::RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    client.send("HEAD " + path + " HTTP/1.1\r\nHost: t\r\n\r\n");
    const std::string reply = client.read_reply(false);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << path << "\n" << reply;
    EXPECT_NE(reply.find("\r\nContent-Type: " + expected + "\r\n"), std::string::npos)
        << path << "\n"
        << reply;
  }
}

}  // namespace
