#pragma once

#include <cstdio>
#include <cstdlib>

// A violated property ends the run like a crash, so libFuzzer keeps the input that shows it.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
  }
}
