// Range values: parsing them, and choosing the whole, single-range or multipart reply.

#include "files/byte_ranges.hpp"

#include <charconv>

#include "files/multipart_body.hpp"
#include "http/header_whitespace.hpp"

namespace files {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and one or more decimal digits whose value fits in 64 bits; spaces inside,
// a second sign or an empty digit run make it no number at all.
std::optional<std::int64_t> parse_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  for (const char c : digits) {
    if (!is_digit(c)) {
      return std::nullopt;
    }
  }
  // from_chars takes a minus sign itself (so the most negative value still fits), not a plus.
  const std::string_view parsed = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto result = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (result.ec != std::errc{} || result.ptr != parsed.data() + parsed.size()) {
    return std::nullopt;
  }
  return value;
}

enum class ElementOutcome { range, not_overlapping, invalid };

ElementOutcome parse_element(std::string_view element, std::int64_t size, ByteRange& range) {
  const auto hyphen = element.find('-');
  if (hyphen == std::string_view::npos) {
    return ElementOutcome::invalid;
  }
  const std::string_view first_part = http::trim_header_whitespace(element.substr(0, hyphen));
  const std::string_view last_part = http::trim_header_whitespace(element.substr(hyphen + 1));

  if (first_part.empty()) {
    // A suffix range: the last n bytes.
    if (last_part.empty() || last_part.front() == '-') {
      return ElementOutcome::invalid;
    }
    const auto count = parse_number(last_part);
    if (!count || *count < 0) {
      return ElementOutcome::invalid;
    }
    const std::int64_t n = *count > size ? size : *count;
    if (n == 0) {
      return ElementOutcome::not_overlapping;
    }
    range = ByteRange{size - n, n};
    return ElementOutcome::range;
  }

  const auto first = parse_number(first_part);
  if (!first || *first < 0) {
    return ElementOutcome::invalid;
  }
  if (*first >= size) {
    // Nothing of the file is named, whatever the last part says.
    return ElementOutcome::not_overlapping;
  }
  if (last_part.empty()) {
    range = ByteRange{*first, size - *first};
    return ElementOutcome::range;
  }
  const auto last = parse_number(last_part);
  if (!last || *last < *first) {
    return ElementOutcome::invalid;
  }
  const std::int64_t clamped_last = *last >= size ? size - 1 : *last;
  range = ByteRange{*first, clamped_last - *first + 1};
  return ElementOutcome::range;
}

// The sum of the lengths, checked against the size one range at a time so that many large
// ranges cannot overflow it.
bool lengths_exceed_size(const std::vector<ByteRange>& ranges, std::int64_t size) {
  std::int64_t left = size;
  for (const ByteRange& range : ranges) {
    if (range.length > left) {
      return true;
    }
    left -= range.length;
  }
  return false;
}

RangeReply whole_file(std::int64_t size) {
  RangeReply whole;
  whole.kind = RangeReply::Kind::whole;
  whole.status = 200;
  whole.send_size = size;
  return whole;
}

}  // namespace

std::string_view describe(RangeError error) {
  switch (error) {
    case RangeError::invalid: return "invalid range";
    case RangeError::no_overlap: return "invalid range: failed to overlap";
  }
  return "invalid range";
}

http::Expected<std::vector<ByteRange>, RangeError> parse_ranges(std::string_view value,
                                                                std::int64_t size) {
  std::vector<ByteRange> ranges;
  if (value.empty()) {
    return ranges;
  }
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) {
    return RangeError::invalid;
  }
  std::string_view rest = value.substr(kUnit.size());
  bool some_not_overlapping = false;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view element = http::trim_header_whitespace(rest.substr(0, comma));
    if (!element.empty()) {
      ByteRange range;
      switch (parse_element(element, size, range)) {
        case ElementOutcome::range: ranges.push_back(range); break;
        case ElementOutcome::not_overlapping: some_not_overlapping = true; break;
        case ElementOutcome::invalid: return RangeError::invalid;
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  if (some_not_overlapping && ranges.empty()) {
    return RangeError::no_overlap;
  }
  return ranges;
}

std::string content_range_text(ByteRange range, std::int64_t size) {
  std::string text;
  FramingText sink(text);
  put_content_range(sink, range, size);
  return text;
}

std::string unsatisfied_range_text(std::int64_t size) { return "bytes */" + std::to_string(size); }

http::Expected<RangeReply, RangeRefusal> select_range_reply(std::string_view range_value,
                                                            std::string_view content_type,
                                                            std::int64_t size, RandomFill fill) {
  auto parsed = parse_ranges(range_value, size);
  if (!parsed) {
    // An empty file has no byte to overlap, so any valid value gets the (empty) whole file.
    if (parsed.error() == RangeError::no_overlap && size == 0) {
      return whole_file(size);
    }
    return RangeRefusal{parsed.error(), size};
  }

  std::vector<ByteRange>& ranges = *parsed;
  // Asking for more bytes than the file has is not worth a range reply: send it whole.
  if (ranges.empty() || lengths_exceed_size(ranges, size)) {
    return whole_file(size);
  }

  RangeReply selection;
  selection.status = 206;
  if (ranges.size() == 1) {
    selection.kind = RangeReply::Kind::single;
    selection.send_size = ranges.front().length;
    selection.content_range = content_range_text(ranges.front(), size);
  } else {
    const std::int64_t body_size = multipart_body_size(ranges, content_type, size);
    if (body_size < 0) {
      return whole_file(size);
    }
    selection.kind = RangeReply::Kind::multipart;
    selection.send_size = body_size;
    selection.boundary = random_boundary(fill);
  }
  selection.ranges = std::move(ranges);
  return selection;
}

asio::awaitable<void> write_range_body(http::ReplyWriter& reply, http::BodyFile file,
                                       const RangeReply& selection, std::string_view content_type,
                                       std::int64_t size) {
  if (selection.kind == RangeReply::Kind::multipart) {
    co_await write_multipart_body(reply, file, selection.ranges, selection.boundary, content_type,
                                  size);
    co_return;
  }
  // The whole file, or the one range, straight from the file. A short copy is not reported: the
  // framing sees the body end early and does not reuse the connection.
  const std::int64_t offset =
      selection.kind == RangeReply::Kind::single ? selection.ranges.front().first : 0;
  co_await reply.write_file(file, offset, selection.send_size);
}

}  // namespace files
