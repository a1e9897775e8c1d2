#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hardening {

// One byte range of a file: its first offset and its length.
struct Span {
  std::size_t first = 0;
  std::size_t length = 0;
};

// A request and everything its reply must hold.
struct Fetch {
  std::string request;        // the bytes sent
  int status = 200;           // expected status code
  std::string content_range;  // expected "Content-Range" value; "" when there must be none
  std::string_view content;   // the whole file the reply is cut from
  std::vector<Span> parts;    // the ranges of a multi-range reply; empty otherwise
  std::string part_type;      // the content type inside a multi-range body
  Span body;                  // the body's place in `content` when there are no parts
};

// The multi-range body for `parts` of `content` with boundary `boundary`, as the server lays it
// out.
std::string multipart_body(std::string_view content, const std::vector<Span>& parts,
                           std::string_view part_type, std::string_view boundary);

// The body of a chunked reply, decoded; nothing when the coding is broken or incomplete.
std::optional<std::string> dechunked(std::string_view body);

// Checks one reply to a Fetch while its bytes arrive. Only the head is kept: the body is
// compared with the expected bytes piece by piece, so thousands of checks at once stay cheap.
class ReplyCheck {
 public:
  explicit ReplyCheck(const Fetch& fetch) : fetch_(&fetch) {}

  // Takes the next bytes of the connection and returns how many of them belong to this reply.
  std::size_t feed(std::string_view bytes);
  // Called when the connection ended: a reply that is not complete by then has failed.
  void end_of_stream();

  [[nodiscard]] bool done() const { return done_; }
  [[nodiscard]] bool failed() const { return !failure_.empty(); }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] std::size_t body_received() const { return body_received_; }
  // The reply head, as far as it has arrived.
  [[nodiscard]] const std::string& head() const { return head_; }

 private:
  void check_head();
  void fail(std::string reason);

  const Fetch* fetch_;
  std::string head_;
  bool head_complete_ = false;
  std::string multipart_;  // the expected body of a multi-range reply, once its boundary is known
  std::string_view expected_;
  std::size_t body_received_ = 0;
  bool done_ = false;
  std::string failure_;
};

// What is wrong with `reply` as the whole answer to `fetch`; "" when it is exactly right.
std::string wrong_in(const Fetch& fetch, std::string_view reply);

}  // namespace hardening
