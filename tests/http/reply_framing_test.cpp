/*
 * Checks how http::decide_framing turns the facts of a request and its reply into a body framing,
 * a Connection token and the choice to keep or close, and when http::must_read_away_unread_body
 * wants the unread request body read first. Rows start from the same base facts, change a few of
 * them and compare the outcome. For decide_framing the outcome is flattened into one string by
 * describe, so a row also fails on a side effect it was not written for. No stream or connection
 * is involved: facts go in and a value comes out.
 */
#include "http/reply/reply_framing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using http::Framing;
using http::FramingFacts;
using http::UnreadBody;

// One line per framing, so that a row states everything the framing decides.
std::string describe(const Framing& framing) {
  // Indexed by the numeric value of Framing::Body, so the words must stay in the order of its
  // enumerators. The cast is not range-checked, so a new enumerator needs its own word here.
  static constexpr const char* kBodies[] = {"none", "length", "chunked", "until close"};
  std::string text = kBodies[static_cast<int>(framing.body)];
  // A negative length means none is known, while 0 is a real length and prints as "length 0". The
  // number is printed whatever the body is, which is how a HEAD reply with five bytes at hand
  // reads "none 5".
  if (framing.length >= 0) {
    text += " " + std::to_string(framing.length);
  }
  // Tells a length counted by the server from one the handler declared: five bytes at hand give
  // "length 5 auto", a declared 12 gives "length 12".
  text += framing.automatic_length ? " auto" : "";
  text += framing.sniff_type ? " sniff" : "";
  text += framing.add_date ? " date" : "";
  // A plus sign marks the token the server adds, while "-Connection" further down marks the
  // handler's field being left out. Replacing the handler's value shows both.
  if (!framing.connection.empty()) {
    text += " +" + std::string(framing.connection);
  }
  text += framing.close_after ? " close" : " keep";
  text += framing.body_limit_hit ? " linger" : "";
  // The drop flags do not depend on the field being there: "-TE" appears in rows whose handler set
  // no Transfer-Encoding.
  text += framing.drop.content_length ? " -CL" : "";
  text += framing.drop.transfer_encoding ? " -TE" : "";
  text += framing.drop.connection ? " -Connection" : "";
  text += framing.drop.content_type ? " -CT" : "";
  return text;
}

// A GET on 1.1 whose handler is done, with five typed bytes at hand.
FramingFacts whole_typed_body() {
  FramingFacts facts;
  facts.handler_done = true;
  // Together with handler_done this makes the whole length known, hence "length 5 auto". Once a
  // row clears handler_done, the same five bytes are just the start of a longer body.
  facts.at_hand = 5;
  facts.has_content_type = true;
  return facts;
}

// An HTTP/1.0 request, with or without the word keep-alive in its Connection.
void http10(FramingFacts& facts, bool keep_alive_word) {
  // The version is held in two flags, so both have to change together.
  facts.http11 = false;
  facts.http10 = true;
  facts.keep_alive_word = keep_alive_word;
}

// One case: change edits a fresh copy of the base facts, and framing is the text describe must
// then give.
struct Row {
  const char* name;
  std::function<void(FramingFacts&)> change;
  const char* framing;
};

// Covers the choice between a length and chunking, the server's Date and sniffed type, and the
// statuses and method that carry no body.
TEST(DecideFraming, LengthChunkingAndTheServersOwnFields) {
  const std::vector<Row> rows = {
      {"whole body at hand", [](FramingFacts&) {}, "length 5 auto date keep -TE"},
      {"untyped body is sniffed", [](FramingFacts& f) { f.has_content_type = false; },
       "length 5 auto sniff date keep -TE"},
      {"an encoded body is not sniffed",
       [](FramingFacts& f) {
         f.has_content_type = false;
         // With the type missing, the encoding is the one fact that separates this row from the
         // sniffed one above.
         f.has_content_encoding = true;
       },
       "length 5 auto date keep -TE"},
      {"nothing at hand is not sniffed",
       [](FramingFacts& f) {
         f.has_content_type = false;
         // An empty but finished body still gets a counted length, 0, though there is nothing to
         // sniff.
         f.at_hand = 0;
       },
       "length 0 auto date keep -TE"},
      {"the handler's Date", [](FramingFacts& f) { f.has_date = true; }, "length 5 auto keep -TE"},
      {"the handler's length", [](FramingFacts& f) { f.declared_length = 12; },
       "length 12 date keep -TE"},
      {"body beyond the buffer", [](FramingFacts& f) { f.handler_done = false; },
       "chunked date keep -CL -TE"},
      {"body beyond the buffer, handler's length",
       [](FramingFacts& f) {
         // A declared length wins over chunking: the total is 12 even though five bytes are at
         // hand and more will come.
         f.handler_done = false;
         f.declared_length = 12;
       },
       "length 12 date keep -TE"},
      {"the handler's coding gets neither a length nor a type",
       [](FramingFacts& f) {
         // The handler is done and five bytes are at hand, yet neither "length 5 auto" nor "sniff"
         // follows, because the handler's own coding rules out both.
         f.has_transfer_encoding = true;
         f.has_content_type = false;
       },
       "chunked date keep -CL -TE"},
      {"HEAD with bytes at hand", [](FramingFacts& f) { f.head = true; },
       "none 5 auto date keep -TE"},
      {"HEAD with nothing at hand",
       [](FramingFacts& f) {
         f.head = true;
         // Unlike a finished GET with no bytes, which gets "length 0 auto", HEAD claims no length
         // here, as the handler may have written nothing just because no body is sent.
         f.at_hand = 0;
       },
       "none date keep -TE"},
      {"HEAD is never chunked",
       [](FramingFacts& f) {
         f.head = true;
         f.handler_done = false;
       },
       "none date keep -TE"},
      {"204 drops length and coding",
       [](FramingFacts& f) {
         f.status = 204;
         // The framing still carries 12, but "-CL" keeps the field out of the head.
         f.declared_length = 12;
         f.at_hand = 0;
       },
       "none 12 date keep -CL -TE"},
      {"304 drops the type too",
       [](FramingFacts& f) {
         f.status = 304;
         f.at_hand = 0;
       },
       "none date keep -CL -TE -CT"},
      {"1xx", [](FramingFacts& f) { f.status = 101; }, "none date keep -CL -TE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row so that no change leaks into the next one.
    FramingFacts facts = whole_typed_body();
    row.change(facts);
    EXPECT_EQ(describe(http::decide_framing(facts)), row.framing);
  }
}

// Covers the persistence rules. On 1.1 a close decided by the server is announced with "+close";
// on 1.0, where closing is the default, the rows here drop the handler's Connection and add no
// token.
TEST(DecideFraming, KeepAliveAndTheConnectionToken) {
  const std::vector<Row> rows = {
      {"1.0 without keep-alive", [](FramingFacts& f) { http10(f, false); },
       "length 5 auto date close -TE -Connection"},
      {"1.0 keep-alive with a known length", [](FramingFacts& f) { http10(f, true); },
       "length 5 auto date +keep-alive keep -TE"},
      {"1.0 keep-alive leaves the handler's Connection alone",
       [](FramingFacts& f) {
         http10(f, true);
         f.has_connection = true;
         // A value without the word close neither closes the connection nor gets a keep-alive
         // token beside it.
         f.handler_connection = "x";
       },
       "length 5 auto date keep -TE"},
      {"1.0 keep-alive, length unknown: until close",
       [](FramingFacts& f) {
         http10(f, true);
         // HTTP/1.0 has no chunked coding, so closing is what marks the end of a body of unknown
         // length, and this overrides the client's keep-alive.
         f.handler_done = false;
       },
       "until close date close -TE -Connection"},
      {"1.0 keep-alive HEAD with no length",
       [](FramingFacts& f) {
         http10(f, true);
         f.head = true;
         // No length is known here either, but a HEAD reply has no body to delimit, so the
         // connection can stay open.
         f.at_hand = 0;
       },
       "none date +keep-alive keep -TE"},
      {"1.0 keep-alive with an ignored transfer coding",
       [](FramingFacts& f) {
         http10(f, true);
         f.untrusted_framing = true;
       },
       "length 5 auto date close -TE -Connection"},
      {"1.1 ignored transfer coding", [](FramingFacts& f) { f.untrusted_framing = true; },
       "length 5 auto date +close close -TE -Connection"},
      {"1.1 the word close", [](FramingFacts& f) { f.close_word = true; },
       "length 5 auto date +close close -TE -Connection"},
      {"1.1 close asked for by the head", [](FramingFacts& f) { f.close_requested = true; },
       "length 5 auto date +close close -TE -Connection"},
      {"the handler's close, exactly",
       [](FramingFacts& f) {
         f.has_connection = true;
         f.handler_connection = "close";
       },
       "length 5 auto date close -TE"},
      {"the handler's Close in another case does not close",
       [](FramingFacts& f) {
         f.has_connection = true;
         // The handler's value asks for a close only when it is exactly "close" in lower case. The
         // next row differs: once a close is already decided, the search for the word ignores
         // case.
         f.handler_connection = "Close";
       },
       "length 5 auto date keep -TE"},
      {"closing keeps a handler's Connection holding the word",
       [](FramingFacts& f) {
         f.close_requested = true;
         f.has_connection = true;
         f.handler_connection = "foo, Close";
       },
       "length 5 auto date close -TE"},
      {"closing replaces any other handler's Connection",
       [](FramingFacts& f) {
         f.close_requested = true;
         f.has_connection = true;
         f.handler_connection = "keep-alive";
       },
       "length 5 auto date +close close -TE -Connection"},
      {"an armed 100 Continue whose body never came",
       [](FramingFacts& f) { f.continue_pending = true; },
       "length 5 auto date +close close -TE -Connection"},
      {"the request body went beyond an allowance",
       [](FramingFacts& f) {
         // The close is already marked, and the handler's field says so too, so it stays and no
         // second token is added.
         f.close_marked = true;
         f.has_connection = true;
         f.handler_connection = "close";
       },
       "length 5 auto date close -TE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FramingFacts facts = whole_typed_body();
    row.change(facts);
    EXPECT_EQ(describe(http::decide_framing(facts)), row.framing);
  }
}

// Adds the outcome of reading the unread request body. A failed read closes; a body that was too
// large also sets body_limit_hit, shown as "linger".
TEST(DecideFraming, WhatReadingAwayTheUnreadBodyFound) {
  const std::vector<Row> rows = {
      {"read away", [](FramingFacts& f) { f.unread = UnreadBody::read_away; },
       "length 5 auto date keep -TE"},
      {"failed", [](FramingFacts& f) { f.unread = UnreadBody::failed; },
       "length 5 auto date +close close -TE -Connection"},
      {"too large", [](FramingFacts& f) { f.unread = UnreadBody::too_large; },
       "length 5 auto date +close close linger -TE -Connection"},
      {"too large replaces the handler's Connection",
       [](FramingFacts& f) {
         f.unread = UnreadBody::too_large;
         f.has_connection = true;
         // An ordinary close would leave this value in place because it holds the word close. The
         // too-large outcome drops it and writes its own token.
         f.handler_connection = "foo, close";
       },
       "length 5 auto date +close close linger -TE -Connection"},
      {"too large on 1.0 still says close",
       [](FramingFacts& f) {
         http10(f, true);
         f.unread = UnreadBody::too_large;
       },
       "length 5 auto date +close close linger -TE -Connection"},
      {"failed on 1.0 keeps the keep-alive token already chosen",
       [](FramingFacts& f) {
         http10(f, true);
         f.unread = UnreadBody::failed;
       },
       "length 5 auto date +keep-alive close -TE -Connection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FramingFacts facts = whole_typed_body();
    facts.request_body_unread = true;
    row.change(facts);
    EXPECT_EQ(describe(http::decide_framing(facts)), row.framing);
  }
}

// Reading the rest of a request body matters when another request may follow on the connection, so
// each reason to close turns the answer to false.
TEST(MustReadAwayUnreadBody, OnlyWhenTheConnectionWouldBeKept) {
  struct ReadRow {
    const char* name;
    std::function<void(FramingFacts&)> change;
    bool read_away;
  };
  const std::vector<ReadRow> rows = {
      {"nothing unread", [](FramingFacts& f) { f.request_body_unread = false; }, false},
      {"kept connection", [](FramingFacts&) {}, true},
      {"1.0 keep-alive", [](FramingFacts& f) { http10(f, true); }, true},
      {"1.0 closing anyway", [](FramingFacts& f) { http10(f, false); }, false},
      {"close asked for", [](FramingFacts& f) { f.close_requested = true; }, false},
      {"continue never sent", [](FramingFacts& f) { f.continue_pending = true; }, false},
      {"the handler's close",
       [](FramingFacts& f) {
         f.has_connection = true;
         f.handler_connection = "close";
       },
       false},
      {"body limit marked", [](FramingFacts& f) { f.close_marked = true; }, false},
      // The body that follows decides nothing about this one: only the kept connection counts.
      {"chunked reply", [](FramingFacts& f) { f.handler_done = false; }, true},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    FramingFacts facts = whole_typed_body();
    // Set before the row's change, so that the "nothing unread" row can clear it again.
    facts.request_body_unread = true;
    row.change(facts);
    EXPECT_EQ(http::must_read_away_unread_body(facts), row.read_away);
  }
}

}  // namespace
