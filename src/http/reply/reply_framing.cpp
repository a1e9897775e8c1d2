// The framing decision of a reply: how its body is framed and what becomes of the connection.

#include "http/reply/reply_framing.hpp"

#include "http/reply/status_text.hpp"
#include "http/token_list.hpp"

namespace http {
namespace {

// What the request and the handler alone say about keeping the connection, before a body left
// unread has been looked at.
struct Persistence {
  bool close = false;
  std::string_view connection;
};

// Only once the whole body is known to be in the body buffer; a HEAD gets a length only from
// bytes at hand.
bool takes_automatic_length(const FramingFacts& facts) {
  return facts.handler_done && status_allows_body(facts.status) && facts.declared_length < 0 &&
         !facts.has_transfer_encoding && (!facts.head || facts.at_hand > 0);
}

std::int64_t announced_length(const FramingFacts& facts) {
  return takes_automatic_length(facts) ? static_cast<std::int64_t>(facts.at_hand)
                                       : facts.declared_length;
}

Persistence decide_persistence(const FramingFacts& facts, std::int64_t length) {
  Persistence persistence;
  persistence.close = facts.close_marked;
  const bool length_known = facts.head || length >= 0 || !status_allows_body(facts.status);
  // A request whose framing this version cannot be trusted with never keeps the connection.
  if (!facts.untrusted_framing && facts.http10 && facts.keep_alive_word && length_known) {
    if (!facts.has_connection) {
      persistence.connection = "keep-alive";
    }
  } else if (facts.untrusted_framing || !facts.http11 || facts.close_requested ||
             facts.close_word) {
    persistence.close = true;
  }
  if (facts.handler_connection == "close" || facts.continue_pending) {
    persistence.close = true;
  }
  return persistence;
}

void weigh_unread_body(UnreadBody unread, Framing& framing) {
  if (unread == UnreadBody::failed) {
    framing.close_after = true;
  } else if (unread == UnreadBody::too_large) {
    framing.body_limit_hit = true;
    framing.close_after = true;
    framing.drop.connection = true;
    framing.connection = "close";
  }
}

void choose_body(const FramingFacts& facts, Framing& framing) {
  // The handler's coding never goes out: the framing below is the server's own.
  framing.drop.transfer_encoding = true;
  if (!status_allows_body(facts.status)) {
    framing.drop.content_length = true;
    framing.drop.content_type = facts.status == 304;
    framing.body = Framing::Body::none;
    return;
  }
  framing.sniff_type = !facts.has_content_type && !facts.has_content_encoding &&
                       !facts.has_transfer_encoding && facts.at_hand > 0;
  if (facts.head) {
    framing.body = Framing::Body::none;
  } else if (framing.length >= 0) {
    framing.body = Framing::Body::length;
  } else if (facts.http11) {
    framing.body = Framing::Body::chunked;
    framing.drop.content_length = true;
  } else {
    // The end of the body is the end of the connection.
    framing.body = Framing::Body::until_close;
    framing.close_after = true;
  }
}

}  // namespace

bool must_read_away_unread_body(const FramingFacts& facts) {
  return facts.request_body_unread && !decide_persistence(facts, announced_length(facts)).close;
}

Framing decide_framing(const FramingFacts& facts) {
  Framing framing;
  framing.automatic_length = takes_automatic_length(facts);
  framing.length = announced_length(facts);
  const Persistence persistence = decide_persistence(facts, framing.length);
  framing.close_after = persistence.close;
  framing.connection = persistence.connection;
  weigh_unread_body(facts.unread, framing);
  choose_body(facts, framing);
  framing.add_date = !facts.has_date;
  // A closing reply says so, unless the handler's own Connection already holds the word.
  const std::string_view kept_connection = framing.drop.connection ? "" : facts.handler_connection;
  if (framing.close_after && !has_word(kept_connection, "close")) {
    framing.drop.connection = true;
    if (facts.http11) {
      framing.connection = "close";
    }
  }
  return framing;
}

}  // namespace http
