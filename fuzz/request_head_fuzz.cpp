// libFuzzer target for the request head parser. Beyond "does not crash", it checks that the
// outcome does not depend on how the bytes are split, which is what the connection relies on
// when a head arrives in several TCP segments.
//
// Built by the fuzz preset: cmake --preset fuzz && cmake --build --preset fuzz

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request/request_parser.hpp"

namespace {

struct Outcome {
  http::RequestHeadParser::State state;
  http::HeadFailure failure;
  std::size_t consumed;
  std::string method, target, path, query, host;
  std::int64_t length;
  http::RequestFraming framing;

  bool operator==(const Outcome&) const = default;
};

Outcome parse(std::string_view input, std::size_t split, bool after_post) {
  http::RequestHeadParser parser(after_post);
  std::size_t consumed = parser.feed(input.substr(0, split));
  if (parser.state() == http::RequestHeadParser::State::reading) {
    consumed += parser.feed(input.substr(split));
  }
  parser.end_of_stream();
  Outcome outcome{parser.state(), parser.failure(), consumed, {}, {}, {}, {}, {}, 0, {}};
  if (parser.state() == http::RequestHeadParser::State::done) {
    const http::Request& r = parser.request();
    outcome.method = r.method;
    outcome.target = r.target;
    outcome.path = r.path;
    outcome.query = r.raw_query;
    outcome.host = r.host;
    outcome.length = r.declared_length;
    outcome.framing = parser.framing();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool after_post = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = parse(input, input.size(), after_post);
  if (whole.consumed > input.size()) {
    std::abort();
  }
  const std::size_t step = input.size() / 16 + 1;
  for (std::size_t split = 0; split < input.size(); split += step) {
    if (!(parse(input, split, after_post) == whole)) {
      std::abort();
    }
  }
  return 0;
}
