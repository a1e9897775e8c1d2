#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "http/header_map.hpp"
#include "http/reply_writer.hpp"

namespace file_serving_test {

// What a handler sent, as a value that outlives the writer.
struct RecordedReply {
  int status = 0;  // 0 while the handler has neither set a status nor written a body
  http::HeaderMap sent_headers;
  std::string body;
  std::vector<std::pair<std::int64_t, std::int64_t>> file_writes;  // offset, count

  // "Name: value" lines of the sent header map, in order, for exact comparisons.
  [[nodiscard]] std::vector<std::string> header_lines() const {
    std::vector<std::string> lines;
    for (const auto& field : sent_headers.fields()) {
      for (const auto& value : field.values) {
        lines.push_back(field.name + ": " + value);
      }
    }
    return lines;
  }
};

// A reply writer that keeps what a handler sent: the status, the header map as it stood when
// the status was set (what the framing puts on the wire), and the body bytes, file bytes
// included, read from the file at their offset the way zero-copy transmission would.
class ReplyRecorder : public http::ReplyWriter {
 public:
  http::HeaderMap& header() override { return headers_; }

  void set_status(int code) override {
    if (recorded_.status != 0) {
      return;
    }
    recorded_.status = code;
    recorded_.sent_headers = headers_;
  }

  asio::awaitable<http::WriteStatus> write(std::string_view bytes) override {
    set_status(200);
    recorded_.body.append(bytes);
    co_return http::WriteStatus::ok;
  }

  asio::awaitable<std::int64_t> write_file(http::BodyFile file, std::int64_t offset,
                                           std::int64_t count) override {
    set_status(200);
    recorded_.file_writes.emplace_back(offset, count);
    std::int64_t taken = 0;
    std::string buffer(65536, '\0');
    while (taken < count) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(count - taken, static_cast<std::int64_t>(buffer.size())));
      const std::size_t got = file.read_at(file.handle, buffer.data(), want, offset + taken);
      if (got == 0) {
        break;
      }
      recorded_.body.append(buffer.data(), got);
      taken += static_cast<std::int64_t>(got);
    }
    co_return taken;
  }

  void mark_body_limit_hit() override {}

  [[nodiscard]] const RecordedReply& recorded() const { return recorded_; }

 private:
  http::HeaderMap headers_;
  RecordedReply recorded_;
};

// Runs a handler coroutine to its end on a private io_context; rethrows what it threw.
inline void run_to_end(asio::awaitable<void> work) {
  asio::io_context context;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(work),
                 [&failure](std::exception_ptr thrown) { failure = std::move(thrown); });
  context.run();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace file_serving_test
