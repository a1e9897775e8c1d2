#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/handler.hpp"

namespace http {

// Answers OPTIONS * and other "*" targets itself, redirects unclean paths to their canonical
// form, and hands every other request to the handler of the longest matching pattern.
class Router : public Handler {
 public:
  // Ends the process on an empty pattern, a missing handler or a pattern registered twice. Every
  // pattern is registered before the router serves its first request: from then on the table is
  // only read, by every worker at once and without a lock.
  void handle(const std::string& pattern, std::shared_ptr<Handler> handler);

  asio::awaitable<void> serve(ReplyWriter& reply, Request& request) override;

 private:
  // The handler for a path, or nullptr when no pattern matches.
  Handler* find(std::string_view path) const;

  // Lets the table be searched with a string_view, so a lookup builds no string.
  struct PatternHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view pattern) const {
      return std::hash<std::string_view>{}(pattern);
    }
  };

  std::unordered_map<std::string, std::shared_ptr<Handler>, PatternHash, std::equal_to<>> routes_;
  std::vector<std::string> subtree_patterns_;  // patterns ending in "/", longest first
};

}  // namespace http
