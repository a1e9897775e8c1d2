#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/handler.hpp"

namespace http {

// Answers OPTIONS * and other "*" targets itself, redirects unclean paths to their canonical
// form, and hands every other request to the handler of the longest matching pattern.
class Router : public Handler {
 public:
  // Ends the process on an empty pattern, a missing handler or a pattern registered twice.
  void handle(const std::string& pattern, std::shared_ptr<Handler> handler);

  asio::awaitable<void> serve(ReplyWriter& reply, Request& request) override;

 private:
  Handler* find(std::string_view path) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Handler>> routes_;
  std::vector<std::string> subtree_patterns_;  // longest first
};

}  // namespace http
