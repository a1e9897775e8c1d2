/*
 * Compares a reply with what its Fetch expects while the bytes arrive, in pieces of any size. The
 * head is gathered first; once complete, its status and headers are checked and the expected body
 * is settled, and later bytes are matched against that without being stored. The first failure is
 * kept and ends the checking. A reply already in memory goes through the same path in one call,
 * and chunked bodies have a separate decoder.
 */
#include "reply_check.hpp"

#include <algorithm>
#include <string>

#include "support/raw_client.hpp"

namespace hardening {
namespace {

constexpr std::size_t kLongestHead = 16384;
constexpr std::string_view kBoundaryPrefix = "multipart/byteranges; boundary=";

// The last offset is inclusive, so {100, 100} in a file of 262144 bytes gives "bytes
// 100-199/262144". The span must not be empty.
std::string range_text(Span span, std::size_t size) {
  return "bytes " + std::to_string(span.first) + "-" +
         std::to_string(span.first + span.length - 1) + "/" + std::to_string(size);
}

}  // namespace

std::string multipart_body(std::string_view content, const std::vector<Span>& parts,
                           std::string_view part_type, std::string_view boundary) {
  std::string body;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // From the second part on, the leading line break ends the data of the part before, which has
    // none of its own.
    body.append(i == 0 ? "--" : "\r\n--").append(boundary).append("\r\n");
    body.append("Content-Range: ").append(range_text(parts[i], content.size())).append("\r\n");
    body.append("Content-Type: ").append(part_type).append("\r\n\r\n");
    body.append(content.substr(parts[i].first, parts[i].length));
  }
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

void ReplyCheck::fail(std::string reason) {
  // Keeping the first reason names the cause and not what followed from it.
  if (failure_.empty()) {
    failure_ = std::move(reason);
  }
}

void ReplyCheck::check_head() {
  const std::string expected_start = "HTTP/1.1 " + std::to_string(fetch_->status) + " ";
  if (!head_.starts_with(expected_start)) {
    fail("status line: " + head_.substr(0, head_.find("\r\n")));
    return;
  }
  const std::string range = test_support::header_value(head_, "Content-Range");
  if (range != fetch_->content_range) {
    fail("Content-Range \"" + range + "\", expected \"" + fetch_->content_range + "\"");
    return;
  }
  if (fetch_->parts.empty()) {
    // This is a view into the file content, so the owner of that content must outlive the check.
    expected_ = fetch_->content.substr(fetch_->body.first, fetch_->body.length);
  } else {
    const std::string type = test_support::header_value(head_, "Content-Type");
    if (!type.starts_with(kBoundaryPrefix)) {
      fail("multi-range reply with Content-Type \"" + type + "\"");
      return;
    }
    // The boundary is the server's choice, so the expected body can be built only once the head is
    // here. `expected_` then points into `multipart_`, which must stay unchanged from here on.
    multipart_ = multipart_body(fetch_->content, fetch_->parts, fetch_->part_type,
                                std::string_view(type).substr(kBoundaryPrefix.size()));
    expected_ = multipart_;
  }
  const std::string length = test_support::header_value(head_, "Content-Length");
  if (length != std::to_string(expected_.size())) {
    fail("Content-Length \"" + length + "\", expected " + std::to_string(expected_.size()));
  }
}

std::size_t ReplyCheck::feed(std::string_view bytes) {
  std::size_t used = 0;
  if (!head_complete_ && !failed()) {
    // The head end may straddle two pieces, so look for it in what is kept plus the new bytes.
    const std::size_t kept = head_.size();
    // The cap keeps a large piece that is mostly body from being copied whole into the head.
    head_.append(bytes.substr(0, std::min(bytes.size(), kLongestHead)));
    // At most three bytes of the end mark can be there already: with "\r\n\r" kept and "\n"
    // arriving, the match starts at kept - 3.
    const std::size_t end = head_.find("\r\n\r\n", kept >= 3 ? kept - 3 : 0);
    if (end == std::string::npos) {
      if (head_.size() >= kLongestHead) {
        fail("no end of the reply head within " + std::to_string(kLongestHead) + " bytes");
      }
      return bytes.size();
    }
    head_.resize(end + 4);
    // Only the new bytes count: with 90 bytes kept and a head of 100, this piece gave 10 to the
    // head.
    used = head_.size() - kept;
    head_complete_ = true;
    check_head();
  }
  if (failed() || done_) {
    return used;
  }
  const std::size_t wanted = expected_.size() - body_received_;
  // The cut at `wanted` leaves bytes of a following reply unclaimed. A body expected to be empty
  // gives an empty piece here and is done at once.
  const std::string_view piece = bytes.substr(used, wanted);
  if (piece != expected_.substr(body_received_, piece.size())) {
    std::size_t at = 0;
    // Both sides have equal length and are known to differ, so the loop stops inside the piece.
    while (piece[at] == expected_[body_received_ + at]) {
      ++at;
    }
    fail("wrong body byte at offset " + std::to_string(body_received_ + at));
    return used + piece.size();
  }
  body_received_ += piece.size();
  done_ = body_received_ == expected_.size();
  return used + piece.size();
}

void ReplyCheck::end_of_stream() {
  if (!done_) {
    fail("connection ended after " + std::to_string(body_received_) + " body bytes" +
         (head_complete_ ? "" : " and no complete head"));
  }
}

std::optional<std::string> dechunked(std::string_view body) {
  std::string decoded;
  for (;;) {
    const std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos || line_end == 0) {
      return std::nullopt;
    }
    std::size_t size = 0;
    // Hexadecimal with lower-case letters only: "1f4" goes through 1 and 31 to 500.
    for (const char digit : body.substr(0, line_end)) {
      const int value = digit >= '0' && digit <= '9'   ? digit - '0'
                        : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                                                       : -1;
      if (value < 0) {
        return std::nullopt;
      }
      size = size * 16 + static_cast<std::size_t>(value);
    }
    body.remove_prefix(line_end + 2);
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") {
      return std::nullopt;
    }
    if (size == 0) {
      // The closing chunk must be followed by its empty line and nothing else, so trailers or
      // surplus bytes give no result.
      return body.size() == 2 ? std::optional<std::string>(decoded) : std::nullopt;
    }
    decoded.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

std::string wrong_in(const Fetch& fetch, std::string_view reply) {
  ReplyCheck check(fetch);
  const std::size_t used = check.feed(reply);
  if (!check.done()) {
    check.end_of_stream();
  }
  if (check.failed()) {
    return check.failure();
  }
  // A reply can be right and still be followed by bytes that feed() did not claim.
  return used == reply.size() ? std::string() : "bytes beyond the end of the reply";
}

}  // namespace hardening
