#pragma once

#include <cstddef>

namespace http {

// Counts itself into a tally for as long as it lives: how many connections of a thread are in
// some state at the moment, kept right however the coroutine holding it ends.
class ScopedCount {
 public:
  explicit ScopedCount(std::size_t& tally) : tally_(tally) { ++tally_; }
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;
  ~ScopedCount() { --tally_; }

 private:
  std::size_t& tally_;
};

}  // namespace http
