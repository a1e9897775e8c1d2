// The whole server on one connection: request reading, routing, the file service over a small
// fixture tree and the reply framing, fed arbitrary client bytes cut into arbitrary segments.
// Whatever arrives, the connection ends by itself, and what it wrote holds together:
//  - every reply parses as HTTP/1.x (interim 100s allowed) with the framing it announced: an
//    exact Content-Length, a well-formed chunked body, no body for 1xx, 204, 304 or a HEAD, and
//    a body until the close only as the last reply; the version follows the request's;
//  - every request the handler saw is answered once, and at most one reply more follows: the
//    connection's own refusal of a request it did not hand on, placed last;
//  - nothing follows a reply that announced "Connection: close";
//  - no handler fails with a panic.
//
// The first input byte picks how the client's bytes are cut into segments (0: one segment), the
// second how many bytes the connection's sends take before they must wait for room (0: any);
// the rest is what the client sends before it ends its side.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "files/file_service.hpp"
#include "http/connection.hpp"
#include "http/router.hpp"
#include "http/stream/memory_stream.hpp"
#include "http/token.hpp"
#include "property_check.hpp"

namespace {

// The document root, made once per process and removed when it ends.
class FixtureTree {
 public:
  FixtureTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "whole-stack-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory can be made");
    root_ = pattern;
    write("index.html", "<!doctype html><title>index</title>\n");
    write("a.txt", std::string(1024, 'a'));
    // Larger than the write buffer, so that it goes out without a copy.
    std::string big(10000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
      big[i] = static_cast<char>('0' + i % 10);
    }
    write("big.bin", big);
    write("noext", "%PDF-1.4 sniffed");
    write("empty.txt", "");
    write("dir/colon:name.txt", "colon");
    write("dir/star*name.txt", "star");
    write("dir/sub/index.html", "<p>sub</p>");
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;
  ~FixtureTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  [[nodiscard]] std::string root() const { return root_.string(); }

 private:
  void write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::filesystem::path root_;
};

struct Dispatch {
  bool head;
  bool http11;
};

// Notes every request the connection hands on, then lets the router answer it.
class CountingHandler final : public http::Handler {
 public:
  CountingHandler(http::Handler& inner, std::vector<Dispatch>& dispatches)
      : inner_(inner), dispatches_(dispatches) {}
  asio::awaitable<void> serve(http::ReplyWriter& reply, http::Request& request) override {
    dispatches_.push_back({request.method == "HEAD", request.at_least(1, 1)});
    co_await inner_.serve(reply, request);
  }

 private:
  http::Handler& inner_;
  std::vector<Dispatch>& dispatches_;
};

struct Site {
  FixtureTree tree;
  std::vector<Dispatch> dispatches;
  std::size_t panics = 0;
  http::Router router;
  CountingHandler handler{router, dispatches};

  Site() {
    router.handle("/",
                  std::make_shared<files::FileService>(tree.root(), [this](std::string_view line) {
                    if (line.starts_with("http: panic")) {
                      ++panics;
                    }
                  }));
  }
};

Site& site() {
  static Site instance;
  return instance;
}

// One context for every input, run again for each: the blocking threads it starts (a listing
// reads its directory on one) then start once, as a worker's do, instead of once per input.
asio::io_context& context() {
  static asio::io_context instance;
  return instance;
}

std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find("\r\n");
  require(end != std::string_view::npos, "every line of a reply ends with CRLF");
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 2);
  return line;
}

std::optional<std::uint64_t> parse_number(std::string_view digits, int base) {
  if (digits.empty() || digits.size() > 15) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : base;
    if (digit >= base) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

struct ReplyHead {
  std::string_view version;
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool close = false;
};

ReplyHead parse_head(std::string_view& rest) {
  ReplyHead head;
  const std::string_view status_line = take_line(rest);
  require(status_line.size() >= 12 && status_line.substr(0, 7) == "HTTP/1." &&
              (status_line[7] == '0' || status_line[7] == '1') && status_line[8] == ' ' &&
              (status_line.size() == 12 || status_line[12] == ' '),
          "a reply starts with an HTTP/1.x status line");
  head.version = status_line.substr(0, 8);
  const std::optional<std::uint64_t> status = parse_number(status_line.substr(9, 3), 10);
  require(status && *status >= 100 && *status <= 599, "the status is a number from 100 to 599");
  head.status = static_cast<int>(*status);
  for (std::string_view line = take_line(rest); !line.empty(); line = take_line(rest)) {
    const std::size_t colon = line.find(':');
    require(colon != std::string_view::npos && colon > 0 && http::is_token(line.substr(0, colon)) &&
                colon + 1 < line.size() && line[colon + 1] == ' ',
            "a header line is a token name, a colon and a space");
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (name == "Content-Length") {
      require(!head.content_length, "one Content-Length at most");
      head.content_length = parse_number(value, 10);
      require(head.content_length.has_value(), "Content-Length is decimal digits");
    } else if (name == "Transfer-Encoding") {
      require(value == "chunked" && !head.chunked, "the only coding is chunked, named once");
      head.chunked = true;
    } else if (name == "Connection") {
      head.close = head.close || value == "close";
    }
  }
  require(!(head.content_length && head.chunked), "never both a length and chunked coding");
  return head;
}

void skip_chunked_body(std::string_view& rest) {
  for (;;) {
    const std::optional<std::uint64_t> size = parse_number(take_line(rest), 16);
    require(size.has_value(), "a chunk size line is lower-case hexadecimal digits");
    if (*size == 0) {
      require(take_line(rest).empty(), "the last chunk has no trailer");
      return;
    }
    require(rest.size() >= *size + 2 && rest.substr(*size, 2) == "\r\n",
            "a chunk holds as many bytes as its size says, then CRLF");
    rest.remove_prefix(*size + 2);
  }
}

bool is_refusal_status(int status) {
  return status == 400 || status == 417 || status == 431 || status == 501 || status == 505;
}

void check_replies(std::string_view rest, const std::vector<Dispatch>& dispatches) {
  std::size_t finals = 0;
  while (!rest.empty()) {
    const ReplyHead head = parse_head(rest);
    if (head.status < 200) {
      require(
          head.status == 100 && head.version == "HTTP/1.1" && !head.content_length && !head.chunked,
          "the only interim reply is a bare 100 Continue");
      continue;
    }
    const bool dispatched = finals < dispatches.size();
    if (dispatched) {
      require(head.version == (dispatches[finals].http11 ? "HTTP/1.1" : "HTTP/1.0"),
              "a reply's version follows its request's");
    } else {
      require(is_refusal_status(head.status) && head.close,
              "a reply beyond the requests handed on is the connection's refusal, with close");
    }
    const bool head_request = dispatched && dispatches[finals].head;
    ++finals;
    if (head.status == 204 || head.status == 304) {
      require(!head.content_length && !head.chunked, "204 and 304 announce no body framing");
    } else if (!head_request) {
      if (head.chunked) {
        skip_chunked_body(rest);
      } else if (head.content_length) {
        require(rest.size() >= *head.content_length, "a body is as long as announced");
        rest.remove_prefix(*head.content_length);
      } else {
        rest = {};  // a body that runs until the close: nothing can follow it
      }
    }
    require(!head.close || rest.empty(), "nothing follows a reply that announced close");
  }
  require(finals >= dispatches.size(), "every request handed on is answered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 65536) {
    return 0;
  }
  Site& served = site();
  served.dispatches.clear();
  served.panics = 0;

  const std::size_t longest_piece = data[0];
  const std::size_t send_room = static_cast<std::size_t>(data[1]) * 8;
  const std::string_view sent(reinterpret_cast<const char*>(data) + 2, size - 2);

  asio::io_context& io = context();
  io.restart();
  http::MemoryStream transport(io.get_executor());
  if (longest_piece == 0) {
    transport.push_input(sent);
  } else {
    // Lengths from 1 to longest_piece, varying with the position.
    for (std::size_t at = 0, turn = 0; at < sent.size(); ++turn) {
      const std::size_t length = 1 + (turn * 7 + at) % longest_piece;
      transport.push_input(sent.substr(at, length));
      at += length;
    }
  }
  transport.end_input();
  if (send_room > 0) {
    transport.limit_send_room(send_room);
  }

  const http::LogSink log;  // kept for as long as the connection runs
  bool finished = false;
  asio::co_spawn(io, http::serve_connection(transport, "fuzz", served.handler, log),
                 [&](const std::exception_ptr& failure) {
                   require(!failure, "the connection ends without an exception");
                   finished = true;
                 });
  io.run();
  require(finished, "the connection ends once the client's bytes have run out");
  require(transport.closed(), "the connection is closed when it ends");
  require(served.panics == 0, "no handler fails");
  check_replies(transport.output(), served.dispatches);
  return 0;
}
