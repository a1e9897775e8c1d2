#include "files/preconditions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"

namespace {

using files::ConditionalFields;
using files::PreconditionDecision;
using http::Timestamp;
using Kind = PreconditionDecision::Kind;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr Timestamp kModified{784111777, 0};
// HTTP dates are normally sent in whole seconds, so a file changed 0.9 seconds into one must still
// count as unchanged against the date of that second.
constexpr Timestamp kModifiedLateInTheSecond{784111777, 900000000};
// A file dated exactly at the epoch counts as having no usable time for If-Modified-Since and
// If-Unmodified-Since, although If-Range can still match it.
constexpr Timestamp kEpoch{0, 0};
// No HTTP-date names them: the first instant of the year 10000, the last of the year -1.
constexpr Timestamp kAfterYear9999{253402300800, 0};
constexpr Timestamp kBeforeYear0{-62167219201, 0};

// This is kModified written as a date, and the two after it lie one second to either side, the
// smallest step a date in this form can express.
constexpr std::string_view kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view kSecondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view kSecondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
constexpr std::string_view kFuture = "Fri, 01 Jan 2100 00:00:00 GMT";
constexpr std::string_view kEpochDate = "Thu, 01 Jan 1970 00:00:00 GMT";
constexpr std::string_view kRange = "bytes=0-1";

// The range in a decision is the one still to be honoured. It equals the request's Range when that
// survives.
const PreconditionDecision kProceedWithRange{Kind::proceed, kRange};
// An empty range means that the whole file is sent, either because no range was asked for or
// because If-Range did not match.
const PreconditionDecision kProceedWhole{Kind::proceed, {}};
// Answers 304 and 412 carry no range, even though the requests in the table ask for one.
const PreconditionDecision kNotModified{Kind::not_modified, {}};
const PreconditionDecision kFailed{Kind::precondition_failed, {}};

// One row gives the fields once and two expected decisions, because GET and HEAD can end in 304
// where other methods end in 412 or ignore the field. The modification time comes last with a
// default, so just the rows about special times name it.
struct DecisionCase {
  const char* what;
  ConditionalFields fields;    // `range` is always set to kRange below
  PreconditionDecision safe;   // for GET and HEAD
  PreconditionDecision other;  // for POST and the lower-case "get"
  Timestamp modified = kModified;
};

// The parameters share one type, so swapped arguments would compile without a warning. Their order
// is that of the evaluation: If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since,
// If-Range.
ConditionalFields fields(std::string_view if_match, std::string_view if_unmodified_since,
                         std::string_view if_none_match, std::string_view if_modified_since,
                         std::string_view if_range) {
  return {if_match, if_unmodified_since, if_none_match, if_modified_since, if_range, kRange};
}

std::string describe(const PreconditionDecision& d) {
  // Used for failure messages alone, and names the two refusing kinds by their status codes.
  const char* kind = d.kind == Kind::proceed        ? "proceed"
                     : d.kind == Kind::not_modified ? "304"
                                                    : "412";
  return std::string(kind) + " range=\"" + std::string(d.range) + "\"";
}

// If-Match is weighed first, and If-Unmodified-Since counts only in its absence. If-None-Match
// comes next, and If-Modified-Since counts only without it and for GET and HEAD. If-Range is last
// and decides just whether the range is kept. With an old If-Unmodified-Since and "If-None-Match:
// *", the first one already fails, so the result is 412 and not 304.
TEST(DecidePreconditions, WeighsTheFieldsInOrderForEveryMethod) {
  // A tag list is read from the left until something matches or cannot be read. In "\"abc\", *"
  // the tag does not match, the star does, and the request proceeds. In "abc, *" reading stops at
  // the unquoted word, so the star is never reached: If-Match then fails, while If-None-Match
  // finds no match and lets the request through. Commas between elements may be missing or
  // repeated, and whatever follows a star is ignored.
  const std::vector<DecisionCase> cases = {
      {"no conditions", fields("", "", "", "", ""), kProceedWithRange, kProceedWithRange},

      {"If-Match *", fields("*", "", "", "", ""), kProceedWithRange, kProceedWithRange},
      {"If-Match tag", fields(R"("abc")", "", "", "", ""), kFailed, kFailed},
      {"If-Match weak tag", fields(R"(W/"abc")", "", "", "", ""), kFailed, kFailed},
      {"If-Match two tags", fields(R"("a", "b")", "", "", "", ""), kFailed, kFailed},
      {"If-Match tag then *", fields(R"("abc", *)", "", "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Match tag then * without comma", fields(R"("abc"*)", "", "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Match empty elements then *", fields(" ,\t, *", "", "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Match * then garbage", fields("*garbage", "", "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Match malformed then *", fields("abc, *", "", "", "", ""), kFailed, kFailed},
      {"If-Match unterminated tag", fields(R"("abc)", "", "", "", ""), kFailed, kFailed},
      {"If-Match only commas", fields(",,", "", "", "", ""), kFailed, kFailed},
      {"If-Match * hides If-Unmodified-Since", fields("*", kSecondBefore, "", "", ""),
       kProceedWithRange, kProceedWithRange},
      {"If-Match tag fails despite If-Unmodified-Since", fields(R"("x")", kFuture, "", "", ""),
       kFailed, kFailed},

      {"If-Unmodified-Since a second before", fields("", kSecondBefore, "", "", ""), kFailed,
       kFailed},
      {"If-Unmodified-Since the same second", fields("", kSame, "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Unmodified-Since later", fields("", kSecondAfter, "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Unmodified-Since unparsable", fields("", "yesterday", "", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-Unmodified-Since same second, file late in it", fields("", kSame, "", "", ""),
       kProceedWithRange, kProceedWithRange, kModifiedLateInTheSecond},
      {"If-Unmodified-Since on an epoch file",
       fields("", "Mon, 01 Jan 0001 00:00:00 GMT", "", "", ""), kProceedWithRange,
       kProceedWithRange, kEpoch},
      {"If-Unmodified-Since on a zero-time file", fields("", kSecondBefore, "", "", ""),
       kProceedWithRange, kProceedWithRange, http::kZeroTime},
      {"If-Unmodified-Since on a file after the year 9999", fields("", kSecondBefore, "", "", ""),
       kProceedWithRange, kProceedWithRange, kAfterYear9999},

      {"If-None-Match *", fields("", "", "*", "", ""), kNotModified, kFailed},
      {"If-None-Match tag then *", fields("", "", R"("a",*)", "", ""), kNotModified, kFailed},
      {"If-None-Match malformed then *", fields("", "", "a, *", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-None-Match tag", fields("", "", R"(W/"abc")", "", ""), kProceedWithRange,
       kProceedWithRange},
      {"If-None-Match tag hides If-Modified-Since", fields("", "", R"("abc")", kFuture, ""),
       kProceedWithRange, kProceedWithRange},
      {"If-Unmodified-Since fails before If-None-Match", fields("", kSecondBefore, "*", "", ""),
       kFailed, kFailed},
      {"If-Match * then If-None-Match *", fields("*", "", "*", "", ""), kNotModified, kFailed},

      {"If-Modified-Since the same second", fields("", "", "", kSame, ""), kNotModified,
       kProceedWithRange},
      {"If-Modified-Since a second before", fields("", "", "", kSecondBefore, ""),
       kProceedWithRange, kProceedWithRange},
      {"If-Modified-Since in the future", fields("", "", "", kFuture, ""), kNotModified,
       kProceedWithRange},
      {"If-Modified-Since same second, file late in it", fields("", "", "", kSame, ""),
       kNotModified, kProceedWithRange, kModifiedLateInTheSecond},
      {"If-Modified-Since with a fraction",
       fields("", "", "", "Sun, 06 Nov 1994 08:49:37.25 GMT", ""), kNotModified, kProceedWithRange,
       kModifiedLateInTheSecond},
      {"If-Unmodified-Since with a fraction, a second before",
       fields("", "Sun, 06 Nov 1994 08:49:36.999 GMT", "", "", ""), kFailed, kFailed},
      {"If-Modified-Since unparsable", fields("", "", "", "Sun, 6 Nov 1994 08:49:37 GMT", ""),
       kProceedWithRange, kProceedWithRange},
      {"If-Modified-Since on an epoch file", fields("", "", "", kEpochDate, ""), kProceedWithRange,
       kProceedWithRange, kEpoch},
      {"If-Modified-Since on a file before the year 0", fields("", "", "", kSame, ""),
       kProceedWithRange, kProceedWithRange, kBeforeYear0},

      {"If-Range tag", fields("", "", "", "", R"("abc")"), kProceedWhole, kProceedWithRange},
      {"If-Range weak tag", fields("", "", "", "", R"(W/"abc")"), kProceedWhole, kProceedWithRange},
      {"If-Range tag then anything", fields("", "", "", "", R"("abc" and more)"), kProceedWhole,
       kProceedWithRange},
      {"If-Range the same second", fields("", "", "", "", kSame), kProceedWithRange,
       kProceedWithRange},
      {"If-Range same second, file late in it", fields("", "", "", "", kSame), kProceedWithRange,
       kProceedWithRange, kModifiedLateInTheSecond},
      {"If-Range a second before", fields("", "", "", "", kSecondBefore), kProceedWhole,
       kProceedWithRange},
      {"If-Range a second after", fields("", "", "", "", kSecondAfter), kProceedWhole,
       kProceedWithRange},
      {"If-Range unparsable", fields("", "", "", "", "soon"), kProceedWhole, kProceedWithRange},
      {"If-Range naming the epoch of an epoch file", fields("", "", "", "", kEpochDate),
       kProceedWithRange, kProceedWithRange, kEpoch},
      {"If-Range on a zero-time file", fields("", "", "", "", "Mon, 01 Jan 0001 00:00:00 GMT"),
       kProceedWhole, kProceedWithRange, http::kZeroTime},
      {"If-Range on a file after the year 9999",
       fields("", "", "", "", "Sat, 01 Jan 0000 00:00:00 GMT"), kProceedWhole, kProceedWithRange,
       kAfterYear9999},
  };
  // Dates are compared with the file time cut to whole seconds. A file at 37.9 seconds counts as
  // 37, which is not later than 37.25, so If-Modified-Since with that fraction still gives 304. A
  // date that cannot be parsed drops the two date conditions, but for If-Range it means no match
  // and the whole file. If-Range also needs the same second: a later date does not match, unlike
  // with If-Unmodified-Since.
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD", "POST", "get"}) {
      // Method names are case-sensitive, so "get" is an unknown method here and shares the
      // expectations of POST.
      const bool safe = std::string_view(method) == "GET" || std::string_view(method) == "HEAD";
      const auto expected = safe ? c.safe : c.other;
      // No current tag is passed, so tags named in these rows cannot match and the star is the one
      // element of a list that can.
      const auto decided = files::decide_preconditions(method, c.fields, std::nullopt, c.modified);
      EXPECT_EQ(decided, expected) << c.what << " on " << method << ": got " << describe(decided)
                                   << ", wanted " << describe(expected);
    }
  }
}

TEST(DecidePreconditions, IfRangeWithoutRangeHasNoEffect) {
  // The range is left empty here, unlike in the rows built by fields(). The tag in If-Range
  // matches nothing, yet that leads to an ordinary full reply and not to a refusal.
  ConditionalFields no_range;
  no_range.if_range = R"("abc")";
  EXPECT_EQ(files::decide_preconditions("GET", no_range, std::nullopt, kModified), kProceedWhole);
}

// The file service sends no entity tag, but the evaluation compares against any tag a reply
// could carry, strongly for If-Match and If-Range and weakly for If-None-Match.
TEST(DecidePreconditions, ComparesRequestTagsWithTheRepliesOwnTag) {
  struct TagCase {
    std::string_view current;
    ConditionalFields fields;
    PreconditionDecision expected;
  };
  // A strong comparison needs equal tags without the weak mark on either side, so W/"v1" fails
  // If-Match and loses the range under If-Range even against itself. The weak comparison ignores
  // the mark, so the same tag gives 304 under If-None-Match. In the row with "v2" the tag does not
  // match and the future If-Modified-Since is passed over, since If-None-Match is present.
  // Otherwise that row would end in 304.
  const std::vector<TagCase> cases = {
      {R"("v1")", fields(R"("v0", "v1")", "", "", "", ""), kProceedWithRange},
      {R"("v1")", fields(R"(W/"v1")", "", "", "", ""), kFailed},
      {R"(W/"v1")", fields(R"(W/"v1")", "", "", "", ""), kFailed},
      {R"("v1")", fields("", "", R"(W/"v1")", "", ""), kNotModified},
      {R"(W/"v1")", fields("", "", R"("v0" "v1")", "", ""), kNotModified},
      {R"("v1")", fields("", "", R"("v2")", kFuture, ""), kProceedWithRange},
      {R"("v1")", fields("", "", "", "", R"("v1")"), kProceedWithRange},
      {R"(W/"v1")", fields("", "", "", "", R"(W/"v1")"), kProceedWhole},
  };
  for (const auto& c : cases) {
    // The method is fixed to GET because the table is about comparing tags. How the answer depends
    // on the method is settled in the large table above.
    const auto decided = files::decide_preconditions("GET", c.fields, c.current, kModified);
    EXPECT_EQ(decided, c.expected) << "current " << c.current << ": got " << describe(decided);
  }
}

// Fields are added one by one in the order given, and a name may occur more than once. The test on
// first values relies on both.
http::Request request_with(std::string method,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  http::Request request;
  request.method = std::move(method);
  for (const auto& [name, value] : headers) {
    request.headers.add(name, value);
  }
  return request;
}

// Goes through ConditionalFields::of, so these tests also cover how fields are found in a real
// request. The file time is always kModified, which makes a Range survive an If-Range that carries
// kSame.
PreconditionDecision decide_for(const http::Request& request, files::CurrentTag current_tag) {
  return files::decide_preconditions(request.method, ConditionalFields::of(request), current_tag,
                                     kModified);
}

TEST(DecidePreconditions, TakesTheFirstValueOfEachRequestField) {
  const std::string same(kSame);
  // Of the two Range fields the first is used. If-Range names the file's own second, so that range
  // is kept and not dropped.
  EXPECT_EQ(
      decide_for(
          request_with("GET", {{"Range", "bytes=2-3"}, {"Range", "bytes=0-0"}, {"If-Range", same}}),
          std::nullopt),
      (PreconditionDecision{Kind::proceed, "bytes=2-3"}));
  // The first If-Match is a star and is enough. Taking the second one, whose tag matches nothing,
  // would give 412. No Range was sent, so the decision covers the whole file.
  EXPECT_EQ(
      decide_for(request_with("GET", {{"If-Match", "*"}, {"If-Match", R"("x")"}}), std::nullopt),
      kProceedWhole);
  // The matching star ends in 304, and the requested range is dropped from the decision.
  EXPECT_EQ(decide_for(request_with("GET", {{"If-None-Match", "*"}, {"Range", "bytes=0-1"}}),
                       std::nullopt),
            kNotModified);
  EXPECT_EQ(decide_for(request_with("HEAD", {{"If-None-Match", R"("v1")"}}), R"("v1")"),
            kNotModified);
  // The same star that gives a GET its 304 refuses a POST with 412, since "not modified" is an
  // answer for reading methods alone.
  EXPECT_EQ(decide_for(request_with("POST", {{"If-None-Match", "*"}}), std::nullopt), kFailed);
}

// Without a tag of its own the reply matches no tag a request names, and only "*" matches.
TEST(DecidePreconditions, NoTagMatchesNoRequestTag) {
  const std::string range(kRange);
  EXPECT_EQ(decide_for(request_with("GET", {{"If-Match", R"("", W/"")"}}), std::nullopt), kFailed);
  // With no match found, If-None-Match lets the request proceed and its range is kept.
  EXPECT_EQ(decide_for(request_with("GET", {{"If-None-Match", R"("", W/"")"}, {"Range", range}}),
                       std::nullopt),
            kProceedWithRange);
  // For If-Range a missing match has the opposite effect on the range: it is dropped and the whole
  // file is sent.
  EXPECT_EQ(
      decide_for(request_with("GET", {{"If-Range", R"("")"}, {"Range", range}}), std::nullopt),
      kProceedWhole);
}

TEST(CheckIfModifiedSince, AppliesToGetAndHeadWithAUsableTime) {
  // The expected value has three states: fails means the file is unchanged since the date, holds
  // means it changed later, and none means the field has no say in the answer.
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    Timestamp modified;
    files::Condition expected;
  };
  const std::string same(kSame);
  // A result of none has several causes here: a method other than GET or HEAD, a date that cannot
  // be parsed, a file dated at the epoch, and no field at all. The HEAD row fails although the
  // file is 0.9 seconds past the date, because the fraction is cut off before the comparison.
  const std::vector<Case> cases = {
      {"GET", {{"If-Modified-Since", same}}, kModified, files::Condition::fails},
      {"HEAD", {{"If-Modified-Since", same}}, kModifiedLateInTheSecond, files::Condition::fails},
      {"GET",
       {{"If-Modified-Since", std::string(kSecondBefore)}},
       kModified,
       files::Condition::holds},
      {"PUT", {{"If-Modified-Since", same}}, kModified, files::Condition::none},
      {"GET", {{"If-Modified-Since", "not a date"}}, kModified, files::Condition::none},
      {"GET", {{"If-Modified-Since", std::string(kEpochDate)}}, kEpoch, files::Condition::none},
      {"GET", {}, kModified, files::Condition::none},
  };
  for (const auto& c : cases) {
    // The message looks at the header list before taking its first entry, because one row has none
    // and front() on an empty vector is undefined.
    EXPECT_EQ(files::check_if_modified_since(request_with(c.method, c.headers), c.modified),
              c.expected)
        << c.method << " " << (c.headers.empty() ? "" : c.headers.front().second);
  }
}

}  // namespace
