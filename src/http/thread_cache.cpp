// The list of caches that a thread frees itself where its thread_local objects cannot.

#include "http/thread_cache.hpp"

namespace http {
namespace {

// The caches the calling thread must free, last made first. A plain pointer: it needs no
// destructor of its own.
thread_local detail::ThreadCacheEntry* thread_caches = nullptr;

}  // namespace

void detail::add_thread_cache(ThreadCacheEntry& entry) {
  entry.next = thread_caches;
  thread_caches = &entry;
}

void release_thread_caches() {
  // An object may use another cache as it ends; what it makes is freed in a later round.
  while (detail::ThreadCacheEntry* entry = std::exchange(thread_caches, nullptr)) {
    while (entry != nullptr) {
      detail::ThreadCacheEntry* next = entry->next;
      entry->release();
      entry = next;
    }
  }
}

}  // namespace http
