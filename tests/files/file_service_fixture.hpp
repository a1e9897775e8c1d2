/*
 * Supplies a fixture that sends one request through a file service over a scratch document root
 * and returns the recorded reply. The constructor fills the root, and a test may add files before
 * it calls serve. That call goes on to serve_over, which builds a new service each time and can
 * also be given another root.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "files/file_service.hpp"
#include "reply_recorder.hpp"
#include "support/scratch_dir.hpp"

// A document root with a little of everything the resolution steps tell apart.
class FileServiceTest : public testing::Test {
 protected:
  FileServiceTest() {
    root_.write_file("notes.txt", "some notes\n");
    root_.write_file("docs/a.txt", "a\n");
    root_.write_file("docs/sub/b.txt", "b\n");
    root_.write_file("con.txt", "not a device here\n");
    root_.make_dir("my dir");
  }

  file_serving_test::RecordedReply serve(std::string method, std::string path,
                                         std::string raw_query = "") {
    return serve_over(root_.path().string(), std::move(method), std::move(path),
                      std::move(raw_query));
  }

  static file_serving_test::RecordedReply serve_over(std::string document_root, std::string method,
                                                     std::string path, std::string raw_query = "") {
    files::FileService service(std::move(document_root), nullptr);
    http::Request request;
    request.method = std::move(method);
    // Built before path and raw_query are moved from below; afterwards their contents could not be
    // relied on.
    request.target = path + (raw_query.empty() ? "" : "?" + raw_query);
    request.path = std::move(path);
    request.raw_query = std::move(raw_query);
    file_serving_test::ReplyRecorder reply;
    file_serving_test::run_to_end(service.serve(reply, request));
    return reply.recorded();
  }

  test_support::ScratchDir root_;
};
