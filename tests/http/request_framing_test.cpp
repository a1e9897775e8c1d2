/*
 * Checks the rules that decide how a request's body is framed, whether the connection is to close
 * and which failure a bad head gets. The same Head value is judged in two ways: decide calls
 * http::decide_request_framing directly, while parse and parsed_framing send the head as bytes
 * through http::RequestHeadParser. The tests compare both with the expectation, so the rules and
 * the parser cannot drift apart unnoticed. Accepted heads are compared as text lines, and rejected
 * ones are built from a shared table of single faults, alone and in pairs.
 */
#include "http/request/request_framing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request/request_parser.hpp"

namespace {

using http::HeadEdits;
using http::HeadFailure;
using http::RequestFraming;

// A head as the framing rules see it: the request line, the header lines other than Host, and
// the Host lines.
struct Head {
  // The defaults form a head that is accepted as it stands, so a test names just what it changes.
  std::string method = "GET";
  std::string target = "/";
  std::string version = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> hosts = {"x"};
};

// Does by hand what the parser would do first: it fills in the request and passes the Host lines
// separately, as a count and the first value.
http::Expected<RequestFraming, HeadFailure> decide(const Head& head) {
  http::Request request;
  request.method = head.method;
  request.target = head.target;
  request.version = head.version;
  // Takes one digit on each side of the dot: in "HTTP/1.1" these are at positions 5 and 7. A
  // version of another shape would not fit here.
  request.major = head.version[5] - '0';
  request.minor = head.version[7] - '0';
  for (const auto& [name, value] : head.fields) {
    // add rather than set, so that repeated fields such as two Content-Length lines both reach the
    // rules.
    request.headers.add(name, value);
  }
  // An empty string stands in when there is no Host. The count of 0 passed next to it is what
  // tells a missing Host from an empty one.
  const std::string host = head.hosts.empty() ? std::string() : head.hosts.front();
  return http::decide_request_framing(request, static_cast<int>(head.hosts.size()), host);
}

// The same head as bytes.
std::string head_text(const Head& head) {
  std::string text = head.method + " " + head.target + " " + head.version + "\r\n";
  for (const std::string& host : head.hosts) {
    text += "Host: " + host + "\r\n";
  }
  for (const auto& [name, value] : head.fields) {
    text.append(name).append(": ").append(value).append("\r\n");
  }
  // The blank line ends the head; without it the parser would meet the end of the stream in the
  // middle.
  text += "\r\n";
  return text;
}

// The head read by the whole parser.
HeadFailure parse(const Head& head) {
  http::RequestHeadParser parser;
  parser.feed(head_text(head));
  parser.end_of_stream();
  return parser.failure();
}

// The framing the whole parser hands on with an accepted head.
RequestFraming parsed_framing(const Head& head) {
  http::RequestHeadParser parser;
  parser.feed(head_text(head));
  parser.end_of_stream();
  // Makes a rejected head show up as a failure here, before its framing is compared.
  EXPECT_EQ(parser.state(), http::RequestHeadParser::State::done);
  return parser.framing();
}

// Folds acceptance into HeadFailure::none, so that the result compares directly with what parse
// returns.
HeadFailure failure_of(const Head& head) {
  const auto framing = decide(head);
  return framing ? HeadFailure::none : framing.error();
}

// The framing in one comparable line: the length, close or keep, then the edits.
std::string summary(const RequestFraming& framing) {
  // A declared length of -1 means chunked, and 0 means no body.
  std::string text = "length=" + std::to_string(framing.declared_length) +
                     (framing.close_requested ? " close" : " keep") +
                     (framing.untrusted_framing ? " ignored-te" : "");
  const HeadEdits& edits = framing.edits;
  text += edits.drop_transfer_encoding ? " drop-te" : "";
  text += edits.drop_content_length ? " drop-length" : "";
  text += edits.collapse_content_length ? " collapse-length" : "";
  return text;
}

TEST(RequestFraming, AcceptedHeadsAsValues) {
  struct Case {
    const char* name;
    Head head;
    std::string expected;
  };
  // Has no Host line and is still accepted, since the Host requirement does not apply to HTTP/1.0.
  const Head http10 = {"GET", "/", "HTTP/1.0", {}, {}};
  // Takes the head by value, so http10 stays unchanged for the rows after it. Passing {} starts
  // from the default HTTP/1.1 head.
  const auto with = [](Head head, std::vector<std::pair<std::string, std::string>> fields) {
    head.fields = std::move(fields);
    return head;
  };
  // Chunked gives "drop-length" even when the head has no Content-Length, as the trailer row
  // shows. On HTTP/1.0 the coding is ignored: gzip with a length of 3 gives length=3, closes, and
  // drops the Transfer-Encoding field.
  const std::vector<Case> cases = {
      {"HTTP/1.1 keeps the connection", {}, "length=0 keep"},
      {"HTTP/1.1 with close among the tokens", with({}, {{"Connection", "foo, Close"}}),
       "length=0 close"},
      {"close only as a whole token", with({}, {{"Connection", "closed"}}), "length=0 keep"},
      {"HTTP/1.0 closes by default", http10, "length=0 close"},
      {"HTTP/1.0 keep-alive", with(http10, {{"Connection", "Keep-Alive"}}), "length=0 keep"},
      {"HTTP/1.0 close beats keep-alive",
       with(http10, {{"Connection", "keep-alive"}, {"Connection", "close"}}), "length=0 close"},
      {"a length", with({}, {{"Content-Length", "12"}}), "length=12 keep"},
      {"equal lengths become one", with({}, {{"Content-Length", "5"}, {"Content-Length", "5"}}),
       "length=5 keep collapse-length"},
      {"an empty length is none", with({}, {{"Content-Length", ""}}), "length=0 keep drop-length"},
      {"chunked drops the length",
       with({}, {{"Transfer-Encoding", "Chunked"}, {"Content-Length", "5"}}),
       "length=-1 keep drop-length"},
      {"a chunked body may name other trailers",
       with({}, {{"Transfer-Encoding", "chunked"}, {"Trailer", "X-Sum"}}),
       "length=-1 keep drop-length"},
      {"HTTP/1.0 frames by length without its coding",
       with(http10, {{"Transfer-Encoding", "gzip"}, {"Content-Length", "3"}}),
       "length=3 close ignored-te drop-te"},
      {"the HTTP/2 preface", {"PRI", "*", "HTTP/2.0", {}, {}}, "length=0 close"},
      {"a preface whose only field is dropped",
       {"PRI", "*", "HTTP/2.0", {{"Content-Length", ""}}, {}},
       "length=0 close drop-length"},
      {"CONNECT needs no Host", {"CONNECT", "a:443", "HTTP/1.1", {}, {}}, "length=0 keep"},
      {"HTTP/1.2 is served", {"GET", "/", "HTTP/1.2", {}, {"x"}}, "length=0 keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto framing = decide(c.head);
    // Has to stop the row here, because the next line dereferences the result.
    ASSERT_TRUE(framing) << static_cast<int>(framing.error());
    EXPECT_EQ(summary(*framing), c.expected);
    EXPECT_EQ(parse(c.head), HeadFailure::none);
  }
}

// The facts besides the body's framing, in one comparable line: the Connection words, whether
// the head asks to close, and the expectation.
std::string judged(const RequestFraming& framing) {
  // Indexed by the numeric value of the expectation, so the order must follow its enumerators.
  static constexpr const char* kExpectations[] = {"none", "continue", "unsupported"};
  // Shows close_word and close_requested side by side because they can differ. "a close b" holds
  // the word but not the token, giving "close keeps"; a second Connection line with close gives
  // "closes" without the word.
  return std::string(framing.keep_alive_word ? "keep-alive " : "") +
         (framing.close_word ? "close " : "") + (framing.close_requested ? "closes" : "keeps") +
         " expect=" + kExpectations[static_cast<int>(framing.expectation)];
}

TEST(RequestFraming, ConnectionWordsAndTheExpectationAreJudgedWithTheHead) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* version;
    Fields fields;
    const char* expected;
  };
  // Used with both versions to show that the version alone decides: HTTP/1.1 gives "continue" and
  // HTTP/1.0 gives "none".
  const Fields continue_with_length = {{"Expect", "100-continue"}, {"Content-Length", "5"}};
  const std::vector<Case> cases = {
      {"nothing to judge", "HTTP/1.1", {}, "keeps expect=none"},
      {"close as a word in any case", "HTTP/1.1", Fields{{"Connection", "te, CLOSE"}},
       "close closes expect=none"},
      {"closed is not the word close", "HTTP/1.1", Fields{{"Connection", "closed"}},
       "keeps expect=none"},
      // A word bounded by spaces, though not a token of the list.
      {"close as a word inside an element", "HTTP/1.1", Fields{{"Connection", "a close b"}},
       "close keeps expect=none"},
      {"keep-alive as a word in any case", "HTTP/1.0", Fields{{"Connection", "foo, Keep-Alive"}},
       "keep-alive keeps expect=none"},
      {"the words come from the first value alone", "HTTP/1.1",
       Fields{{"Connection", "x"}, {"Connection", "close"}}, "closes expect=none"},
      {"100-continue before a body", "HTTP/1.1", continue_with_length, "keeps expect=continue"},
      {"100-continue as a word before a chunked body", "HTTP/1.1",
       Fields{{"Expect", "100-Continue, x"}, {"Transfer-Encoding", "chunked"}},
       "keeps expect=continue"},
      {"100-continue without a body", "HTTP/1.1", Fields{{"Expect", "100-continue"}},
       "keeps expect=none"},
      {"100-continue on HTTP/1.0", "HTTP/1.0", continue_with_length, "closes expect=none"},
      {"any other expectation", "HTTP/1.1", Fields{{"Expect", "fly"}}, "keeps expect=unsupported"},
      {"an empty Expect", "HTTP/1.1", Fields{{"Expect", ""}}, "keeps expect=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Head head;
    head.version = c.version;
    head.fields = c.fields;
    const auto framing = decide(head);
    ASSERT_TRUE(framing) << static_cast<int>(framing.error());
    EXPECT_EQ(judged(*framing), c.expected);
    // Compares the whole value, including the length and the edits that judged leaves out.
    EXPECT_EQ(parsed_framing(head), *framing);
  }
}

// Each fault breaks one rule of a head that is accepted without it.
struct Fault {
  const char* name;
  // Edits a head in place rather than building one, so that two faults can be put on the same
  // head.
  std::function<void(Head&)> apply;
  HeadFailure failure;  // when it is the only fault
};

const std::vector<Fault>& faults() {
  // Built once and kept for the whole run, so the references handed out by fault stay valid.
  static const std::vector<Fault> all = {
      {"repeated Host", [](Head& h) { h.hosts.emplace_back("x"); }, HeadFailure::bad_request},
      {"gzip coding", [](Head& h) { h.fields.emplace_back("Transfer-Encoding", "gzip"); },
       HeadFailure::unsupported_transfer_coding},
      {"forbidden trailer",
       [](Head& h) {
         // A chunked body with a Trailer of X-Sum is accepted elsewhere, so it is the name
         // content-length in the list that fails, whatever its case.
         h.fields.emplace_back("Transfer-Encoding", "chunked");
         h.fields.emplace_back("Trailer", "X-Sum, content-length");
       },
       HeadFailure::bad_request},
      {"unequal lengths",
       [](Head& h) {
         // Two equal lengths would be merged into one; 5 and 6 contradict each other.
         h.fields.emplace_back("Content-Length", "5");
         h.fields.emplace_back("Content-Length", "6");
       },
       HeadFailure::bad_request},
      {"length not a number", [](Head& h) { h.fields.emplace_back("Content-Length", "+5"); },
       HeadFailure::bad_request},
      {"HTTP/2.0", [](Head& h) { h.version = "HTTP/2.0"; }, HeadFailure::unsupported_version},
      {"missing Host", [](Head& h) { h.hosts.clear(); }, HeadFailure::missing_host},
      {"malformed Host", [](Head& h) { h.hosts.front() = "a/b"; }, HeadFailure::malformed_host},
      {"invalid header name", [](Head& h) { h.fields.emplace_back("X Y", "1"); },
       HeadFailure::invalid_header_name},
  };
  return all;
}

const Fault& fault(std::string_view name) {
  for (const Fault& f : faults()) {
    if (f.name == name) {
      return f;
    }
  }
  // A misspelt name in a pair then fails the test instead of quietly checking something else.
  throw std::invalid_argument(std::string(name));
}

TEST(RequestFraming, EachFaultAloneHasItsFailure) {
  // Shows that the unchanged head is accepted, so that a failure below comes from the fault alone.
  EXPECT_EQ(failure_of(Head{}), HeadFailure::none);
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    Head head;
    f.apply(head);
    EXPECT_EQ(failure_of(head), f.failure);
    EXPECT_EQ(parse(head), f.failure);
  }
}

// A head with two faults fails as the earlier rule says, whichever fault comes first in it.
TEST(RequestFraming, TheEarlierRuleDecidesBetweenTwoFaults) {
  // Names two entries of faults() and the failure that must win when both are present.
  struct Case {
    const char* first;
    const char* second;
    HeadFailure expected;
  };
  // Read together, the rows give the order of the rules: repeated Host, transfer coding, trailers
  // and lengths, version, missing or malformed Host, header names. Two faults with the same
  // failure cannot make a row, and neither can missing Host with malformed Host, since one empties
  // the list whose front the other overwrites.
  const std::vector<Case> cases = {
      {"repeated Host", "gzip coding", HeadFailure::bad_request},
      {"repeated Host", "HTTP/2.0", HeadFailure::bad_request},
      {"repeated Host", "malformed Host", HeadFailure::bad_request},
      {"repeated Host", "invalid header name", HeadFailure::bad_request},
      {"gzip coding", "unequal lengths", HeadFailure::unsupported_transfer_coding},
      {"gzip coding", "HTTP/2.0", HeadFailure::unsupported_transfer_coding},
      {"gzip coding", "missing Host", HeadFailure::unsupported_transfer_coding},
      {"gzip coding", "malformed Host", HeadFailure::unsupported_transfer_coding},
      {"gzip coding", "invalid header name", HeadFailure::unsupported_transfer_coding},
      {"forbidden trailer", "HTTP/2.0", HeadFailure::bad_request},
      {"forbidden trailer", "missing Host", HeadFailure::bad_request},
      {"forbidden trailer", "invalid header name", HeadFailure::bad_request},
      {"unequal lengths", "HTTP/2.0", HeadFailure::bad_request},
      {"length not a number", "missing Host", HeadFailure::bad_request},
      {"length not a number", "malformed Host", HeadFailure::bad_request},
      {"HTTP/2.0", "missing Host", HeadFailure::unsupported_version},
      {"HTTP/2.0", "malformed Host", HeadFailure::unsupported_version},
      {"HTTP/2.0", "invalid header name", HeadFailure::unsupported_version},
      {"missing Host", "invalid header name", HeadFailure::missing_host},
      {"malformed Host", "invalid header name", HeadFailure::malformed_host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    const Fault& first = fault(c.first);
    const Fault& second = fault(c.second);
    // Otherwise the row would not show which rule comes first.
    ASSERT_NE(first.failure, second.failure);
    // The same two faults are applied in both orders. For two header fields this swaps their
    // lines; for faults in the version or Host it may give the same head twice.
    Head in_order;
    first.apply(in_order);
    second.apply(in_order);
    Head reversed;
    second.apply(reversed);
    first.apply(reversed);
    EXPECT_EQ(failure_of(in_order), c.expected);
    EXPECT_EQ(failure_of(reversed), c.expected);
    // The parser meets the lines one after another, yet it must report the winner by rule and not
    // by position. With "gzip coding" and "invalid header name", a bad name on the earlier line
    // still yields the transfer coding failure.
    EXPECT_EQ(parse(in_order), c.expected);
    EXPECT_EQ(parse(reversed), c.expected);
  }
}

}  // namespace
