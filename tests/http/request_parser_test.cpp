/*
 * Runs the request head parser over a table of inputs and compares what came of each with the
 * expected result. A case goes through parse_split, which feeds the bytes in two pieces, ends the
 * stream and packs state, failure, byte count and a one-line summary into an Outcome. The unsplit
 * run is checked against the table, and then each split position has to give an equal Outcome, so
 * a parser whose result depends on how the bytes arrive is caught. Two further tests drive the
 * parser directly, for bytes that follow the head and for a failure that shows before the stream
 * ends.
 */
#include "http/request/request_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using http::HeadFailure;
using http::RequestHeadParser;

// What a parse came to, in one comparable value.
struct Outcome {
  RequestHeadParser::State state;
  HeadFailure failure;
  // The sum over both feed calls, which makes a split run comparable with an unsplit one.
  std::size_t consumed;
  std::string request;  // a summary of the accepted request; empty on failure

  // Member-wise equality lets one assertion compare whole outcomes, and a member added later joins
  // the comparison by itself.
  bool operator==(const Outcome&) const = default;
};

// Flattens the request into one line with a fixed label before each part, so that a case can check
// a piece of it by substring. A space follows the host, which lets a case look for
// "host=example.com " and so prove that no port comes after the name and that the user information
// of the target was left out.
std::string summary(RequestHeadParser& parser) {
  // The request is read only from a finished head; in the other states the text stays empty.
  if (parser.state() != RequestHeadParser::State::done) {
    return {};
  }
  const http::Request& r = parser.request();
  std::string text = r.method + " target=" + r.target + " path=" + r.path +
                     " query=" + r.raw_query + " scheme=" + r.scheme + " host=" + r.host +
                     " version=" + std::to_string(r.major) + "." + std::to_string(r.minor) +
                     " length=" + std::to_string(r.declared_length) +
                     (parser.framing().close_requested ? " close" : " keep") +
                     (parser.framing().untrusted_framing ? " ignored-te" : "") + " headers:";
  // Values of one name are joined by a bar, in order: the lines "x-b: 1" and "X-B:2" give "
  // X-B=1|2".
  for (const auto& field : r.headers.fields()) {
    text += " " + field.name + "=";
    for (std::size_t i = 0; i < field.values.size(); ++i) {
      text += (i > 0 ? "|" : "") + field.values[i];
    }
  }
  return text;
}

// Feeds the input in two pieces split at `split`, then ends the stream.
Outcome parse_split(std::string_view input, std::size_t split, bool after_post) {
  RequestHeadParser parser(after_post);
  // At split 0 this piece is empty and has to leave the parser reading; at a split equal to the
  // input size the second piece is the empty one.
  std::size_t consumed = parser.feed(input.substr(0, split));
  // A parser that is done or has failed gets no more input, so the byte count stops where the
  // first piece settled the matter.
  if (parser.state() == RequestHeadParser::State::reading) {
    consumed += parser.feed(input.substr(split));
  }
  // Turns a head that is still open into a failure: bad_request if it was cut off, no_reply if no
  // byte came at all. After a finished head it must change nothing, since accepted cases expect
  // the state done.
  parser.end_of_stream();
  return {parser.state(), parser.failure(), consumed, summary(parser)};
}

struct Case {
  std::string name;
  std::string input;
  HeadFailure failure;   // none: accepted
  std::string contains;  // for accepted requests, a part of the summary
  // Goes to the parser's constructor and allows up to four bytes of line ends before the request
  // line. With three CR LF pairs, two are skipped and the third is read as an empty request line,
  // which is a bad request.
  bool after_post = false;
};

// Brings its own line end, so a case adds only the blank line that closes the head. As a
// std::string it also lets the literals beside it be joined with +.
const std::string kHost = "Host: x\r\n";

// The expected texts are pieces of a summary, so a row pins only the parts it names. A trailing
// space closes a value: "path=/a query= " matches only if the raw query is empty. Rows that expect
// a failure leave the text empty, as it is not looked at for them.
std::vector<Case> cases() {
  // Several rows fix which rule wins. An absolute target beats the header: "Host: other" is sent,
  // yet Example.com:8080 comes out. "Host : x" does not count as a Host line, so HTTP/1.1 reports
  // missing_host, while HTTP/1.0, which needs none, gets as far as invalid_header_name. Chunked
  // coding sets the length to -1 even beside Content-Length: 5, but HTTP/1.0 ignores the coding
  // and takes Content-Length: 3. The length has to fit a signed 64-bit integer:
  // 9223372036854775807 passes and one more is refused.
  return {
      // Request line and versions.
      {"simple", "GET / HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "GET target=/ path=/ query= scheme= host=x version=1.1 length=0 keep headers:"},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", HeadFailure::none, "host=x"},
      {"version 1.2 is served", "GET / HTTP/1.2\r\n" + kHost + "\r\n", HeadFailure::none,
       "version=1.2"},
      {"double space", "GET  / HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"text after version", "GET / HTTP/1.1 x\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"one space only", "GET /\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"method not a token", "GE(T / HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"lower-case version", "GET / http/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"two-digit minor", "GET / HTTP/1.10\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n" + kHost + "\r\n", HeadFailure::unsupported_version, ""},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n" + kHost + "\r\n", HeadFailure::unsupported_version, ""},
      {"empty request line", "\r\nGET / HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request,
       ""},
      {"CR LF skipped after POST", "\r\nGET / HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "GET target=/", true},
      {"at most four bytes skipped after POST", "\r\n\r\n\r\nGET / HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::bad_request, "", true},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", HeadFailure::none,
       "PRI target=* path=* query= scheme= host= version=2.0 length=0 close"},
      {"HTTP/2.0 with a header is no preface", "PRI * HTTP/2.0\r\n" + kHost + "\r\n",
       HeadFailure::unsupported_version, ""},

      // Request targets.
      {"fragment stays in path", "GET /a#b HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "path=/a#b query="},
      {"decoded path, raw query", "GET /a%20b+c?x=%zz&y=%41 HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::none, "path=/a b+c query=x=%zz&y=%41"},
      {"bare question mark", "GET /a? HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "path=/a query= "},
      {"double slash is a path", "GET //x/y HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "path=//x/y query= scheme= host=x"},
      {"bad escape", "GET /%zz HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"relative target", "GET foo HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request, ""},
      {"target starting with colon", "GET :x HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::bad_request, ""},
      {"control byte in target", std::string("GET /a\x01 HTTP/1.1\r\n") + kHost + "\r\n",
       HeadFailure::bad_request, ""},
      {"absolute form", "GET HTTP://Example.com:8080/p%41?q HTTP/1.1\r\nHost: other\r\n\r\n",
       HeadFailure::none, "path=/pA query=q scheme=http host=Example.com:8080"},
      {"absolute form without path", "GET http://example.com HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::none, "path= query= scheme=http host=example.com "},
      {"absolute form with user information",
       "GET http://user:pw@example.com/ HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "scheme=http host=example.com "},
      {"opaque absolute form", "GET mailto:someone HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::none, "path= query= scheme=mailto host=x"},
      {"port not digits", "GET http://a:b/ HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::bad_request,
       ""},
      {"unclosed bracket", "GET http://[::1/ HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::bad_request, ""},
      {"bracketed host", "GET http://[::1]:80/ HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "host=[::1]:80 "},
      {"bad escape in host", "GET http://a%zz/ HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::bad_request, ""},
      {"bad user information", "GET http://a b@c/ HTTP/1.1\r\n" + kHost + "\r\n",
       HeadFailure::bad_request, ""},
      {"CONNECT authority form", "CONNECT host:443 HTTP/1.1\r\n\r\n", HeadFailure::none,
       "CONNECT target=host:443 path= query= scheme= host=host:443 "},
      {"CONNECT with a path", "CONNECT /a/../b HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none,
       "path=/a/../b"},
      {"asterisk", "OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n", HeadFailure::none, "path=*"},

      // Header lines.
      {"continuation line", "GET / HTTP/1.1\r\n" + kHost + "X-A: 1 \r\n \t 2\t\r\n\r\n",
       HeadFailure::none, "X-A=1 2"},
      {"first header line continues nothing", "GET / HTTP/1.1\r\n " + kHost + "\r\n",
       HeadFailure::bad_request, ""},
      {"repeated name keeps order", "GET / HTTP/1.1\r\n" + kHost + "x-b: 1\r\nX-B:2\r\n\r\n",
       HeadFailure::none, "X-B=1|2"},
      {"line without colon", "GET / HTTP/1.1\r\n" + kHost + "Nonsense\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"bad byte in name", "GET / HTTP/1.1\r\n" + kHost + "X(: 1\r\n\r\n", HeadFailure::bad_request,
       ""},
      {"empty name is skipped", "GET / HTTP/1.1\r\n" + kHost + ": 1\r\n\r\n", HeadFailure::none,
       "headers:"},
      {"control byte in value", std::string("GET / HTTP/1.1\r\n") + kHost + "X: a\x01\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"DEL in value", std::string("GET / HTTP/1.1\r\n") + kHost + "X: a\x7f\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"UTF-8 in value", "GET / HTTP/1.1\r\n" + kHost + "X: \xc3\xa9\r\n\r\n", HeadFailure::none,
       "X=\xc3\xa9"},
      {"space in name, HTTP/1.0", "GET / HTTP/1.0\r\nHost : x\r\n\r\n",
       HeadFailure::invalid_header_name, ""},
      {"space in name, HTTP/1.1", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadFailure::missing_host,
       ""},
      {"cut off by the end of the stream", "GET / HTTP/1.1\r\n" + kHost, HeadFailure::bad_request,
       ""},
      {"nothing at all", "", HeadFailure::no_reply, ""},

      // Host.
      {"missing Host", "GET / HTTP/1.1\r\n\r\n", HeadFailure::missing_host, ""},
      {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", HeadFailure::none,
       "host= version=1.0 length=0 close"},
      {"malformed Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadFailure::malformed_host, ""},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", HeadFailure::none, "host= "},
      {"two Host lines", "GET / HTTP/1.1\r\n" + kHost + kHost + "\r\n", HeadFailure::bad_request,
       ""},

      // Connection.
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", HeadFailure::none,
       "version=1.0 length=0 keep"},
      {"close among tokens", "GET / HTTP/1.1\r\n" + kHost + "Connection: foo, Close\r\n\r\n",
       HeadFailure::none, "length=0 close"},
      {"close as part of a word is no token",
       "GET / HTTP/1.1\r\n" + kHost + "Connection: closed\r\n\r\n", HeadFailure::none,
       "length=0 keep"},

      // Body framing.
      {"Content-Length", "POST / HTTP/1.1\r\n" + kHost + "Content-Length:  12 \r\n\r\n",
       HeadFailure::none, "length=12"},
      {"equal Content-Length lines",
       "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n",
       HeadFailure::none, "length=5 keep headers: Content-Length=5"},
      {"different Content-Length lines",
       "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"negative Content-Length", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: -1\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"signed Content-Length", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: +5\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"Content-Length list", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 5, 5\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"largest Content-Length",
       "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 9223372036854775807\r\n\r\n",
       HeadFailure::none, "length=9223372036854775807"},
      {"Content-Length of 2^63",
       "POST / HTTP/1.1\r\n" + kHost + "Content-Length: 9223372036854775808\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"empty Content-Length is none", "POST / HTTP/1.1\r\n" + kHost + "Content-Length: \r\n\r\n",
       HeadFailure::none, "length=0 keep headers:"},
      {"chunked drops Content-Length",
       "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n",
       HeadFailure::none, "length=-1"},
      {"gzip coding", "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: gzip\r\n\r\n",
       HeadFailure::unsupported_transfer_coding, ""},
      {"two coding lines",
       "POST / HTTP/1.1\r\n" + kHost +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       HeadFailure::unsupported_transfer_coding, ""},
      {"HTTP/1.0 ignores the coding",
       "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", HeadFailure::none,
       "length=3 close ignored-te headers: Content-Length=3"},
      {"forbidden trailer name",
       "POST / HTTP/1.1\r\n" + kHost +
           "Transfer-Encoding: chunked\r\nTrailer: X-Sum, content-length\r\n\r\n",
       HeadFailure::bad_request, ""},
      {"allowed trailer name",
       "POST / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n",
       HeadFailure::none, "length=-1"},
      {"trailer rule only for chunked", "POST / HTTP/1.1\r\n" + kHost + "Trailer: Trailer\r\n\r\n",
       HeadFailure::none, "length=0"},
  };
}

// An input of n bytes is parsed n + 1 times, so the time for a case grows with the square of its
// length; keep new inputs short.
TEST(RequestParserTest, OutcomeOfEveryCaseAtEverySplitPoint) {
  for (const Case& c : cases()) {
    // Adds the case name to a failure message, which would otherwise show only the compared
    // values.
    SCOPED_TRACE(c.name);
    // Splitting at the full size puts all bytes into the first piece; this run is the reference
    // for the others.
    const Outcome whole = parse_split(c.input, c.input.size(), c.after_post);
    EXPECT_EQ(whole.failure, c.failure);
    if (c.failure == HeadFailure::none) {
      EXPECT_EQ(whole.state, RequestHeadParser::State::done);
      EXPECT_NE(whole.request.find(c.contains), std::string::npos) << whole.request;
    } else {
      EXPECT_EQ(whole.state, RequestHeadParser::State::failed);
    }
    // The full size is left out because the reference run has covered it. An empty input therefore
    // has no split to try.
    for (std::size_t split = 0; split < c.input.size(); ++split) {
      // A mismatch here ends the whole test, including the cases after this one, whereas the
      // checks above report and go on.
      ASSERT_EQ(parse_split(c.input, split, c.after_post), whole) << "split at " << split;
    }
  }
}

TEST(RequestParserTest, StopsAtTheEndOfTheHead) {
  // These are 47 bytes: 17 for the request line, 9 for Host, 19 for Content-Length and 2 for the
  // blank line.
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n";
  RequestHeadParser parser;
  // feed has to report 47 of the 67 bytes given, so that the caller can tell where the body "body"
  // and the next request begin.
  EXPECT_EQ(parser.feed(head + "bodyGET / HTTP/1.1\r\n"), head.size());
  EXPECT_EQ(parser.state(), RequestHeadParser::State::done);
  EXPECT_EQ(parser.request().declared_length, 4);
  // The Host line is taken out of the header map; its value is found in the request's host
  // instead.
  EXPECT_FALSE(parser.request().headers.contains("Host"));
}

TEST(RequestParserTest, RefusesABadRequestLineBeforeTheRestArrives) {
  RequestHeadParser parser;
  // The second line is incomplete and the stream is not ended, so the failure can come only from
  // the request line itself.
  parser.feed("GET / HTTP/1.1 extra\r\nHost:");
  EXPECT_EQ(parser.state(), RequestHeadParser::State::failed);
  EXPECT_EQ(parser.failure(), HeadFailure::bad_request);
}

}  // namespace
